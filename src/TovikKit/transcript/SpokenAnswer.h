#pragma once
// What a spoken reply to a ticket question means: yes, no, or something else.
// A plain value; `parse` is pure and safe from any thread.

#include <string>
#include <string_view>
#include <variant>

namespace tovik {

class SpokenAnswer {
 public:
  struct Other {
    // The reply as said, trimmed of white space but not lower-cased.
    std::string reply;
    bool operator==(const Other&) const = default;
  };
  struct Yes {
    bool operator==(const Yes&) const = default;
  };
  struct No {
    bool operator==(const No&) const = default;
  };

  static SpokenAnswer other(std::string reply) { return SpokenAnswer(Other{std::move(reply)}); }
  static SpokenAnswer yes() { return SpokenAnswer(Yes{}); }
  static SpokenAnswer no() { return SpokenAnswer(No{}); }

  // Reads a reply: "no" when it holds a no-word and nothing but no-words and filler, "yes"
  // when it holds a yes-word or yes-phrase and nothing but yes-words and filler, else other.
  static SpokenAnswer parse(std::string_view text);

  bool isYes() const { return std::holds_alternative<Yes>(m_value); }
  bool isNo() const { return std::holds_alternative<No>(m_value); }
  // The reply of an `other` answer; nullptr for yes and no.
  const std::string* otherReply() const {
    const auto* o = std::get_if<Other>(&m_value);
    return o ? &o->reply : nullptr;
  }

  bool operator==(const SpokenAnswer&) const = default;

 private:
  explicit SpokenAnswer(std::variant<Other, Yes, No> value) : m_value(std::move(value)) {}
  std::variant<Other, Yes, No> m_value;
};

}  // namespace tovik
