/*
 * Turns HTML into readable plain text in a fixed sequence: markup is removed, entities are
 * decoded, white space is tidied, and the ends are trimmed. Markup goes first so that an escaped
 * "&lt;b&gt;" survives as the text "<b>" instead of being taken for a tag. Tidying comes after
 * decoding so that spaces and line feeds written as entities are collapsed too. Tag scanning works
 * on whole code points, while the later steps work on UTF-8 bytes. Broken markup raises no error:
 * depending on where it breaks, it stays as text or the rest of the input is dropped.
 */
#include "BuiltinTools/HTMLText.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "AssistantCore/Text.h"

namespace tovik::HTMLText {
namespace {

using Scalars = std::u32string;

// Elements dropped together with their content. Names here and in kBlocks must be lower case,
// because the scanner lowercases a tag's name before comparing.
constexpr std::array<std::u32string_view, 5> kSkipped = {U"script", U"style", U"noscript", U"svg", U"head"};
// Elements set apart by a blank line, at their opening tag and at their closing tag alike.
constexpr std::array<std::u32string_view, 20> kBlocks = {
    U"p",  U"div",     U"li",      U"tr",     U"h1",     U"h2",     U"h3",         U"h4",  U"h5",    U"h6",
    U"section", U"article", U"header", U"footer", U"ul", U"ol", U"table", U"blockquote", U"pre", U"title"};

Scalars toScalars(std::string_view utf8) {
  // Invalid input is repaired before conversion. The loop then advances by one or two UTF-16 units
  // per code point, so a character outside the basic plane becomes one scalar rather than two
  // surrogates.
  std::string valid = text::validUTF8(utf8);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(valid);
  Scalars out;
  out.reserve(static_cast<size_t>(u.length()));
  for (int32_t i = 0; i < u.length();) {
    UChar32 c = u.char32At(i);
    out.push_back(static_cast<char32_t>(c));
    i += U16_LENGTH(c);
  }
  return out;
}

// Encodes one code point as one to four bytes. U+00A0, for example, becomes 0xC2 0xA0, the pair
// that tidied() looks for.
void appendUTF8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Maps one scalar to exactly one scalar, so positions in the text still line up with those in the
// needle.
char32_t lowerScalar(char32_t c) { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))); }

// Compares the text from `at` with a lower-case needle.
bool hasPrefix(std::u32string_view needle, const Scalars& text, size_t at, bool ignoringCase) {
  // Testing `at` first keeps the unsigned subtraction from wrapping around.
  if (at > text.size() || text.size() - at < needle.size()) return false;
  for (size_t k = 0; k < needle.size(); ++k) {
    char32_t c = ignoringCase ? lowerScalar(text[at + k]) : text[at + k];
    if (c != needle[k]) return false;
  }
  return true;
}

std::optional<size_t> find(std::u32string_view needle, const Scalars& text, size_t from, bool ignoringCase) {
  if (needle.empty()) return from;
  for (size_t i = from; i + needle.size() <= text.size(); ++i) {
    if (hasPrefix(needle, text, i, ignoringCase)) return i;
  }
  return std::nullopt;
}

// Where a skipped element ends: just after the ">" of its closing tag (matched as a prefix).
std::optional<size_t> endOfElement(std::u32string_view name, const Scalars& text, size_t from) {
  std::u32string closing = U"</";
  closing += name;
  // A missing closing tag gives no value, while a closing tag without its ">" gives the end of the
  // text; in both cases the caller drops everything that remains.
  auto at = find(closing, text, from, true);
  if (!at) return std::nullopt;
  auto gt = find(U">", text, *at, false);
  return gt ? *gt + 1 : text.size();
}

bool isASCIIAlnum(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string removingMarkup(const Scalars& s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    if (s[i] != U'<') {
      appendUTF8(out, s[i]);
      ++i;
      continue;
    }
    // The space keeps neighbouring words apart: "a<!-- x -->b" becomes "a b". A comment that is
    // never closed swallows the rest.
    if (hasPrefix(U"<!--", s, i, false)) {
      auto end = find(U"-->", s, i + 4, false);
      i = end ? *end + 3 : n;
      out += ' ';
      continue;
    }
    size_t j = i + 1;
    bool closing = false;
    if (j < n && s[j] == U'/') {
      closing = true;
      j = i + 2;
    }
    // The input ends in "<" or "</", which is kept as text; a slash is copied on the next round.
    if (j >= n) {
      out += '<';
      ++i;
      continue;
    }
    char32_t first = s[j];
    size_t nameEnd = j;
    while (nameEnd < n && isASCIIAlnum(s[nameEnd])) ++nameEnd;
    std::u32string name;
    for (size_t k = j; k < nameEnd; ++k) name.push_back(lowerScalar(s[k]));
    // A "<" with no name after it, as in "a < b", is plain text. With "?" or "!" the scan goes on
    // under an empty name, so "<!DOCTYPE html>" is removed like a tag.
    if (name.empty() && first != U'?' && first != U'!') {
      out += '<';
      ++i;
      continue;
    }
    if (nameEnd >= n) return out;  // the name runs to the end: the rest is dropped
    // The tag's end: a "<" first makes the opening "<" plain text.
    size_t k = nameEnd;
    while (k < n && s[k] != U'>' && s[k] != U'<') ++k;
    if (k >= n) return out;
    // Only this one character is consumed, so the later "<" gets its own chance to open a tag: "<a
    // <b>x" yields "<a x".
    if (s[k] == U'<') {
      out += '<';
      ++i;
      continue;
    }
    size_t after = k + 1;
    bool skipped = std::find(kSkipped.begin(), kSkipped.end(), name) != kSkipped.end();
    // A stray closing tag of a skipped element has no content to drop, so it falls through and
    // only the tag itself disappears.
    if (skipped && !closing) {
      auto end = endOfElement(name, s, after);
      i = end ? *end : n;
      out += ' ';
      continue;
    }
    // Tags outside both cases add nothing, so "a<b>b</b>" stays one word. Adjacent blocks such as
    // "</p><p>" produce four line feeds here, which tidied() cuts to two.
    if (name == U"br") {
      out += '\n';
    } else if (std::find(kBlocks.begin(), kBlocks.end(), name) != kBlocks.end()) {
      out += "\n\n";
    }
    i = after;
  }
  return out;
}

// The three white-space passes, in one scan each:
//   runs of spaces, tabs and no-break spaces become one space ("[ \t\x{00A0}]+");
//   one space before and one after every line feed go (" ?\n ?");
//   three or more line feeds become two ("\n{3,}").
std::string tidied(const std::string& text) {
  std::string spaced;
  spaced.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    bool blank = text[i] == ' ' || text[i] == '\t';
    // Both bytes are tested because 0xA0 alone can also be the tail of other UTF-8 characters.
    bool noBreak = !blank && i + 1 < text.size() && static_cast<unsigned char>(text[i]) == 0xC2 &&
                   static_cast<unsigned char>(text[i + 1]) == 0xA0;
    if (!blank && !noBreak) {
      spaced += text[i++];
      continue;
    }
    while (i < text.size()) {
      if (text[i] == ' ' || text[i] == '\t') {
        ++i;
      } else if (i + 1 < text.size() && static_cast<unsigned char>(text[i]) == 0xC2 &&
                 static_cast<unsigned char>(text[i + 1]) == 0xA0) {
        i += 2;
      } else {
        break;
      }
    }
    spaced += ' ';
  }
  std::string lines;
  lines.reserve(spaced.size());
  for (size_t i = 0; i < spaced.size(); ++i) {
    if (spaced[i] != '\n') {
      lines += spaced[i];
      continue;
    }
    // Removing a single space is enough, as the first pass left no runs: "a \n b" becomes "a\nb".
    if (!lines.empty() && lines.back() == ' ') lines.pop_back();
    lines += '\n';
    if (i + 1 < spaced.size() && spaced[i + 1] == ' ') ++i;
  }
  std::string out;
  out.reserve(lines.size());
  size_t run = 0;
  for (char c : lines) {
    // Counts consecutive line feeds and drops the third and later ones, so at most one blank line
    // separates paragraphs.
    run = c == '\n' ? run + 1 : 0;
    if (run <= 2) out += c;
  }
  return out;
}

}  // namespace

std::string decodeEntities(std::string_view input) {
  if (input.find('&') == std::string_view::npos) return std::string(input);
  // Numeric references first: "&#(x[0-9a-fA-F]{1,6}|[0-9]{1,7});", the x in either case.
  std::string numeric;
  numeric.reserve(input.size());
  for (size_t i = 0; i < input.size();) {
    if (input[i] != '&' || i + 1 >= input.size() || input[i + 1] != '#') {
      numeric += input[i++];
      continue;
    }
    size_t j = i + 2;
    bool hex = j < input.size() && (input[j] == 'x' || input[j] == 'X');
    if (hex) ++j;
    size_t digitsStart = j;
    uint32_t value = 0;
    const size_t maxDigits = hex ? 6 : 7;
    // Reads one digit more than allowed, so that an overlong number is noticed and not matched.
    // Even eight decimal digits fit in 32 bits, so the value cannot overflow.
    while (j < input.size() && j - digitsStart <= maxDigits) {
      char c = input[j];
      int digit = (c >= '0' && c <= '9')                 ? c - '0'
                  : hex && c >= 'a' && c <= 'f'          ? c - 'a' + 10
                  : hex && c >= 'A' && c <= 'F'          ? c - 'A' + 10
                                                         : -1;
      if (digit < 0) break;
      value = value * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
      ++j;
    }
    size_t digits = j - digitsStart;
    bool matched = digits >= 1 && digits <= maxDigits && j < input.size() && input[j] == ';';
    // Zero, surrogates and values above 0x10FFFF are not encodable characters here, so "&#xD800;"
    // stays in the text as written, while "&#x41;" becomes "A".
    if (matched && value != 0 && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF)) {
      appendUTF8(numeric, static_cast<char32_t>(value));
      i = j + 1;
    } else if (matched) {
      numeric.append(input.substr(i, j + 1 - i));  // left as it was
      i = j + 1;
    } else {
      // Not a complete reference: only the "&" is copied, and scanning resumes right after it.
      numeric += input[i++];
    }
  }
  // Then the named ones, "&amp;" last, so a doubly escaped reference decodes one level.
  static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&apos;", "'"}, {"&nbsp;", " "}, {"&amp;", "&"}};
  // One pass from left to right that never looks again at what it has written, so "&amp;lt;" ends
  // as "&lt;". Names outside the table are copied unchanged, and "&nbsp;" becomes an ordinary
  // space.
  std::string out;
  out.reserve(numeric.size());
  for (size_t i = 0; i < numeric.size();) {
    bool replaced = false;
    if (numeric[i] == '&') {
      for (const auto& [from, to] : kNamed) {
        if (numeric.compare(i, from.size(), from) == 0) {
          out += to;
          i += from.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += numeric[i++];
  }
  return out;
}

std::string plain(std::string_view html) {
  std::string text = removingMarkup(toScalars(html));
  text = decodeEntities(text);
  return text::trimWhitespace(tidied(text));
}

}  // namespace tovik::HTMLText
