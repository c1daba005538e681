#pragma once
// What an in-app link of a reply points at: a Jira ticket key, or an absolute, normalised
// path with an optional line. Plain value.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace tovik {

// A half-open range of a UTF-8 text, in bytes.
struct TextRange {
  size_t start = 0;
  size_t length = 0;
  size_t end() const { return start + length; }
  bool operator==(const TextRange&) const = default;
};

class ChatLinkTarget {
 public:
  struct Ticket {
    std::string key;
    bool operator==(const Ticket&) const = default;
  };
  struct File {
    std::string path;
    // At least 1 when present.
    std::optional<int64_t> line;
    bool operator==(const File&) const = default;
  };

  static ChatLinkTarget ticket(std::string key) { return ChatLinkTarget(Ticket{std::move(key)}); }
  static ChatLinkTarget file(std::string path, std::optional<int64_t> line = std::nullopt) {
    return ChatLinkTarget(File{std::move(path), line});
  }

  const Ticket* ticketValue() const { return std::get_if<Ticket>(&m_value); }
  const File* fileValue() const { return std::get_if<File>(&m_value); }

  bool operator==(const ChatLinkTarget&) const = default;

 private:
  explicit ChatLinkTarget(std::variant<Ticket, File> value) : m_value(std::move(value)) {}
  std::variant<Ticket, File> m_value;
};

}  // namespace tovik
