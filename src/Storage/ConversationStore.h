#pragma once
// ConversationStore: one JSON entry per conversation id (a chat's history, and small
// values kept beside it: "<id>_size", "<id>_archived", "<id>_digested", "turns-seen").
// An entry is named by the id followed by ".json": a file in `directory`, or, when the
// store is built on a chat shelf, an entry of that shelf (the folder is then only kept
// to be handed on and never touched).
//
// Holds no mutable state; as thread-safe as its shelf and file system. Files are written
// atomically: a crash leaves the previous entry or the new one, never a mix.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "AssistantCore/JSONValue.h"
#include "AssistantCore/Message.h"
#include "Storage/ChatShelf.h"

namespace tovik {

struct ConversationStoreError {
  static constexpr const char* kInvalidID = "Invalid conversation id";

  enum class Code {
    invalidID,   // the id is empty or holds a character outside [A-Za-z0-9_-]
    encoding,    // the value has no JSON form (a number that is not finite)
    fileSystem,  // creating the folder, writing or removing failed; see `system`
    shelf,       // the shelf refused the write
    shelfGone,   // the storage behind the shelf is no longer where it was
  };
  Code code = Code::invalidID;
  std::string message;
  std::error_code system;

  // Two errors are equal when their messages are.
  friend bool operator==(const ConversationStoreError& a, const ConversationStoreError& b) {
    return a.message == b.message;
  }
};

// A chat's history as read, and where a copy of an entry that did not read was kept.
struct StoredHistory {
  // None when the entry is missing or did not read.
  std::optional<std::vector<Message>> messages;
  // The copy kept aside of this chat's entry when it did not read now, or of one that did not
  // read earlier on the same day; none otherwise.
  std::optional<std::filesystem::path> keptAside;
};

class ConversationStore {
 public:
  // A store of files in `directory` (made on the first save).
  explicit ConversationStore(std::filesystem::path directory);
  // A store on `shelf`; `readable` is kept as `directory`. Requires: `shelf` is not null.
  ConversationStore(std::shared_ptr<ChatShelf> shelf, std::filesystem::path readable);

  const std::filesystem::path& directory() const { return m_directory; }
  const std::shared_ptr<ChatShelf>& chatShelf() const { return m_shelf; }

  // Whether saving keeps anything: always without a shelf, else while the shelf is open.
  bool isKept() const;

  // True for a non-empty id of ASCII letters, digits, "-" and "_".
  static bool isValidID(std::string_view id);

  // Stores `value` as the entry of `id`. On a closed shelf the value is dropped and no
  // error is reported (isKept() tells). Errors: invalidID, encoding, fileSystem, shelf;
  // the previous entry then stays as it was.
  [[nodiscard]] std::expected<void, ConversationStoreError> save(const JSONValue& value, std::string_view id) const;
  // The entry of `id`, or none when the id is invalid or the entry is missing, unreadable
  // or not JSON. Never fails. An entry that is there but cannot be read is first copied
  // aside (its name, ".unreadable-" and a digest of its bytes, beside it), so a save over
  // it loses nothing. On a shelf that is also so for an entry the shelf cannot open.
  std::optional<JSONValue> load(std::string_view id) const;
  // Removes the entry of `id`; a missing entry is no error. Errors: invalidID, fileSystem
  // (shelf removals report nothing).
  [[nodiscard]] std::expected<void, ConversationStoreError> remove(std::string_view id) const;

  // Typed forms of save and load for the values the chat session keeps.
  [[nodiscard]] std::expected<void, ConversationStoreError> saveHistory(const std::vector<Message>& messages,
                                                                        std::string_view id) const;
  // None also when the entry is not a conversation (which is then copied aside as by load).
  std::optional<std::vector<Message>> loadHistory(std::string_view id) const;
  // loadHistory, with where the entry was copied aside when it did not read now (or, when no
  // copy could be made now, the copy made of it today); none when it reads.
  StoredHistory readHistory(std::string_view id) const;
  [[nodiscard]] std::expected<void, ConversationStoreError> saveCount(int64_t count, std::string_view id) const;
  // None also when the entry is not a whole number.
  std::optional<int64_t> loadCount(std::string_view id) const;
  [[nodiscard]] std::expected<void, ConversationStoreError> saveTexts(const std::vector<std::string>& texts,
                                                                      std::string_view id) const;
  // None also when the entry is not a list of texts.
  std::optional<std::vector<std::string>> loadTexts(std::string_view id) const;

 private:
  [[nodiscard]] std::expected<void, ConversationStoreError> saveBytes(std::string_view bytes,
                                                                      std::string_view id) const;
  std::optional<std::string> loadBytes(std::string_view id) const;
  std::optional<std::filesystem::path> keepAside(std::string_view id, std::string_view bytes) const;
  // On a shelf: keeps aside an entry that is there but read() could not give.
  std::optional<std::filesystem::path> keepUnreadAside(std::string_view id) const;
  std::optional<std::filesystem::path> keptToday(std::string_view id) const;

  const std::filesystem::path m_directory;
  const std::shared_ptr<ChatShelf> m_shelf;
};

}  // namespace tovik
