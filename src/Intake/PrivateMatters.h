#pragma once
// PrivateMatters: recognises identity papers and cards from their words, so that such a
// file is kept private and its contents never reach the model. Three pure tests: a
// machine-readable zone, a card number with a valid Luhn sum, and whole-word headings.
//
// All functions are thread-safe; kind(of:) reads the attachment's stored files.

#include <optional>
#include <string>
#include <string_view>

#include "AssistantCore/Attachment.h"

namespace tovik {

class PrivateMatters {
 public:
  // A recognised private document: its title (also the label of a private memory item) and
  // how a sentence refers to it.
  struct Kind {
    std::string name;
    std::string phrase;
    bool operator==(const Kind&) const = default;
  };

  static const Kind passport;
  static const Kind identity;
  static const Kind card;
  static const Kind birth;
  static const Kind licence;
  static const Kind socialSecurity;
  static const Kind marriage;
  static const Kind visa;

  // Classifies a chat attachment by its stored content: a picture by its recognised words,
  // a PDF by its text companion (both as documents), a text file as plain text. A file that
  // cannot be read counts as empty.
  static std::optional<Kind> kind(const Attachment& attachment);

  // Classifies a text. `document` says it was read off a picture or a PDF; only then are the
  // headings used. The zone test runs for either, the card-number test last.
  static std::optional<Kind> kind(std::string_view text, bool document);

  // True when the text holds a card number: 13 to 19 digits in one run (single spaces or
  // hyphens between groups), in at least 3 groups or of exactly 15 or 16 digits, not all the
  // same digit, with a Luhn sum that is a multiple of 10.
  static bool hasCardNumber(std::string_view text);

  // True when `word` stands in `text` with no letter right before or after it.
  static bool has(std::string_view word, std::string_view text);
};

}  // namespace tovik
