#pragma once
// Roster: the list of the user's assistants shared through the memory (id, name, colour),
// with the ids of deleted assistants, so that joining with another device's list that still
// holds a deleted assistant does not bring it back. Stored as one special item of the vault
// ("tovik-roster", owned by "tovik.roster"), sealed and synced like any other item.
// Immutable values; safe to use from any thread.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AssistantCore/JSONValue.h"
#include "MemoryKit/MemoryError.h"
#include "MemoryKit/MemoryItem.h"

namespace tovik {

class MemoryVault;

struct Roster {
  struct Entry {
    std::string id;
    std::string name;
    std::optional<std::string> tint;  // the assistant's colour, as text

    bool operator==(const Entry&) const = default;
  };

  static constexpr std::string_view itemID = "tovik-roster";
  static constexpr std::string_view keeper = "tovik.roster";

  std::vector<Entry> entries;
  std::vector<std::string> gone;  // ids of deleted assistants

  // Merges two devices' rosters: this side's entries win for shared ids, the other side's new
  // entries follow in order, the gone lists are united, and every gone id's entries dropped.
  Roster joined(const std::optional<Roster>& other) const;
  // The roster after deleting an assistant: all its entries go, its id joins `gone` once.
  Roster without(std::string_view id) const;

  // {"entries":[{"id","name","tint"?}...],"gone":[...]}; "gone" is always written.
  JSONValue toJSON() const;
  // Errors: missing "entries", an entry without "id" or "name", a value of the wrong type.
  [[nodiscard]] static std::expected<Roster, JSONError> fromJSON(const JSONValue& json);

  // The roster kept in the vault; none when there is no roster item, it does not open or
  // decode, or it belongs to someone other than `keeper`. Never fails.
  static std::optional<Roster> read(const MemoryVault& vault);
  // Writes `roster` as the roster item when it differs from the kept one, keeping the stored
  // item's `created`; times are `now` rounded to the millisecond. Returns whether it wrote
  // (the caller then brings the word index in step). Errors: the vault's notSaved, notFound.
  [[nodiscard]] static std::expected<bool, MemoryError> write(const MemoryVault& vault, const Roster& roster,
                                                              MemoryDate now);

  bool operator==(const Roster&) const = default;
};

}  // namespace tovik
