#pragma once
// ChatShelf: storage of named entries kept somewhere else (in the app, sealed inside the
// open memory vault). The conversation store and the chat attachments keep their entries
// on it. Implementations must be safe to call from any thread.
//
// While the storage behind it is closed, a shelf drops writes without an error, reads
// nothing and lists nothing; isOpen() is how a caller tells.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik {

// A failed shelf write, with the storage's own words (for logs).
struct ChatShelfError {
  enum class Code {
    badName,   // the storage does not accept the entry name
    notSaved,  // the entry could not be written
    gone,      // the storage behind the shelf is no longer where it was (moved or deleted)
  };
  Code code = Code::notSaved;
  std::string message;

  bool operator==(const ChatShelfError&) const = default;
};

class ChatShelf {
 public:
  virtual ~ChatShelf() = default;

  // Stores `data` under `name`, replacing an entry of that name. Errors: ChatShelfError.
  [[nodiscard]] virtual std::expected<void, ChatShelfError> write(std::string_view data, std::string_view name) = 0;
  // The entry's bytes, or none when it is missing or cannot be read.
  virtual std::optional<std::string> read(std::string_view name) = 0;
  // Removes the entry; failures are ignored.
  virtual void remove(std::string_view name) = 0;
  // The names of all entries, sorted.
  virtual std::vector<std::string> names() = 0;
  // True while the storage behind the shelf can be written.
  virtual bool isOpen() = 0;
  // For an entry that is there but read() cannot give (damaged, sealed with another key):
  // copies its stored form, as it is, beside it and out of names() (once per distinct
  // content), and gives the copy's location. None when there is no such entry or no copy
  // could be made. Call only after read() gave none.
  virtual std::optional<std::filesystem::path> keepAside(std::string_view name) {
    (void)name;
    return std::nullopt;
  }
  // The copies keepAside made of `name` in the last day, newest first.
  virtual std::vector<std::filesystem::path> keptAside(std::string_view name) {
    (void)name;
    return {};
  }
};

}  // namespace tovik
