#pragma once
// MemoryItem: one kept thing of an assistant's memory (a note, something kept from a chat, a
// digest, a whole conversation, one turn kept for other devices), with its files and earlier
// versions. Plain values: copies share nothing and may be handed between threads.
//
// The JSON form (fromJSON/toJSON) is the format that the vault seals and that every device
// passes around: times are numbers of milliseconds since 1970-01-01 00:00 UTC (a fraction may
// follow). Readers ignore keys they do not know; only the vault's writer carries them over.

#include <chrono>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "AssistantCore/JSONValue.h"

namespace tovik {

// A point in time as the memory keeps it: microseconds, so that every date survives the trip
// through a millisecond number with a fraction exactly.
using MemoryDate = std::chrono::sys_time<std::chrono::microseconds>;

// Milliseconds since 1970 as a JSON number, and back (rounded to the microsecond).
// fromMilliseconds gives none for a number that is not finite or lies outside ±10^15 ms.
double toMilliseconds(MemoryDate date);
std::optional<MemoryDate> fromMilliseconds(double milliseconds);
// The current time at the memory's precision.
MemoryDate memoryNow();

struct MemoryItem {
  enum class Source { typed, spoken, pasted, chat, digest, transcript, turn };

  struct File {
    enum class Kind { image, pdf, text };

    std::string id;         // id of the sealed body in the vault
    std::string name;       // shown name with its extension
    std::string mediaType;  // e.g. "image/png"
    Kind kind = Kind::text;
    std::string text;                   // words read from the file
    std::optional<std::string> hash;    // SHA-256 of the body, lower-case hex
    std::optional<std::string> origin;  // where the file came from, as the keeper gave it

    // The 7 keys this version reads and writes.
    static const std::set<std::string, std::less<>>& knownFields();

    JSONValue toJSON() const;
    // Errors: a missing required key, a value of the wrong JSON type, a "kind" outside the list.
    [[nodiscard]] static std::expected<File, JSONError> fromJSON(const JSONValue& json);
    bool operator==(const File&) const = default;
  };

  struct Version {
    MemoryDate at{};  // the item's `edited` while this state was current
    std::string text;
    std::optional<std::string> label;
    std::vector<File> files;

    JSONValue toJSON() const;
    [[nodiscard]] static std::expected<Version, JSONError> fromJSON(const JSONValue& json);
    bool operator==(const Version&) const = default;
  };

  std::string id;
  std::string assistant;  // the owning assistant's id
  std::string text;       // for source `turn`, the JSON of a Turn
  MemoryDate created{};
  MemoryDate edited{};
  Source source = Source::typed;
  bool pinned = false;  // kept always in mind
  std::optional<MemoryDate> remindAt;
  std::vector<File> files;  // current files, in order
  bool isPrivate = false;
  std::optional<std::string> label;   // the user's title
  std::optional<std::string> copyOf;  // id of the item this one is a conflict copy of

  MemoryItem() = default;
  // Every field but the versions, which start absent; an absent `edited` equals `created`.
  MemoryItem(std::string id, std::string assistant, std::string text, MemoryDate created,
             std::optional<MemoryDate> edited, Source source, bool pinned = false,
             std::optional<MemoryDate> remindAt = std::nullopt, std::vector<File> files = {},
             bool isPrivate = false, std::optional<std::string> label = std::nullopt,
             std::optional<std::string> copyOf = std::nullopt);

  // Earlier versions, oldest first; empty when there are none.
  const std::vector<Version>& history() const;
  // Stores the versions as given; an empty list removes the history altogether.
  void setHistory(std::vector<Version> versions);
  // Whether a history list is held (an item without one writes no "history" key).
  bool hasHistory() const { return m_versions.has_value(); }

  // Every file the item holds: each version's files in history order, then the current
  // files; nothing merged or removed.
  std::vector<File> heldFiles() const;
  // The words the index files the item under: label, text, then each current file's name and
  // text; empty texts dropped, the rest joined by "\n".
  std::string searchable() const;
  // What to call the item in a list: the trimmed label, else the first file's name, else
  // "Private note".
  std::string name() const;

  // The 13 keys this version reads and writes.
  static const std::set<std::string, std::less<>>& knownFields();

  JSONValue toJSON() const;
  // Errors: a missing required key, a value of the wrong JSON type, a "source" or "kind" text
  // outside its list, a time that is not a usable number.
  [[nodiscard]] static std::expected<MemoryItem, JSONError> fromJSON(const JSONValue& json);

  static std::string_view sourceText(Source source);
  static std::optional<Source> sourceFromText(std::string_view text);
  static std::string_view kindText(File::Kind kind);
  static std::optional<File::Kind> kindFromText(std::string_view text);

  bool operator==(const MemoryItem&) const = default;

 private:
  // None when the item has no history list; setHistory never stores an empty one.
  std::optional<std::vector<Version>> m_versions;
};

}  // namespace tovik
