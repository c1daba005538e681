#include "BuiltinTools/HTMLText.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "AssistantCore/Text.h"
#include "BuiltinTools/detail/Patterns.h"

namespace tovik::HTMLText {
namespace {

using Scalars = std::u32string;

constexpr std::array<std::u32string_view, 5> kSkipped = {U"script", U"style", U"noscript", U"svg", U"head"};
constexpr std::array<std::u32string_view, 20> kBlocks = {
    U"p",  U"div",     U"li",      U"tr",     U"h1",     U"h2",     U"h3",         U"h4",  U"h5",    U"h6",
    U"section", U"article", U"header", U"footer", U"ul", U"ol", U"table", U"blockquote", U"pre", U"title"};

Scalars toScalars(std::string_view utf8) {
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

void appendUTF8(std::string& out, char32_t c) {
  icu::UnicodeString u(static_cast<UChar32>(c));
  u.toUTF8String(out);
}

char32_t lowerScalar(char32_t c) { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))); }

// Compares the text from `at` with a lower-case needle.
bool hasPrefix(std::u32string_view needle, const Scalars& text, size_t at, bool ignoringCase) {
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
    if (s[k] == U'<') {
      out += '<';
      ++i;
      continue;
    }
    size_t after = k + 1;
    bool skipped = std::find(kSkipped.begin(), kSkipped.end(), name) != kSkipped.end();
    if (skipped && !closing) {
      auto end = endOfElement(name, s, after);
      i = end ? *end : n;
      out += ' ';
      continue;
    }
    if (name == U"br") {
      out += '\n';
    } else if (std::find(kBlocks.begin(), kBlocks.end(), name) != kBlocks.end()) {
      out += "\n\n";
    }
    i = after;
  }
  return out;
}

void replaceLiteral(std::string& text, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

}  // namespace

std::string decodeEntities(std::string_view input) {
  if (input.find('&') == std::string_view::npos) return std::string(input);
  std::string text = detail::replaceMatches(
      "&#(x[0-9a-fA-F]{1,6}|[0-9]{1,7});", input, [](const std::string& group) -> std::optional<std::string> {
        uint32_t value = 0;
        bool hex = !group.empty() && (group[0] == 'x' || group[0] == 'X');
        for (size_t k = hex ? 1 : 0; k < group.size(); ++k) {
          char c = group[k];
          uint32_t digit = (c >= '0' && c <= '9')   ? uint32_t(c - '0')
                           : (c >= 'a' && c <= 'f') ? uint32_t(c - 'a' + 10)
                                                    : uint32_t(c - 'A' + 10);
          value = value * (hex ? 16 : 10) + digit;
        }
        if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
        std::string out;
        appendUTF8(out, static_cast<char32_t>(value));
        return out;
      });
  replaceLiteral(text, "&lt;", "<");
  replaceLiteral(text, "&gt;", ">");
  replaceLiteral(text, "&quot;", "\"");
  replaceLiteral(text, "&#39;", "'");
  replaceLiteral(text, "&apos;", "'");
  replaceLiteral(text, "&nbsp;", " ");
  replaceLiteral(text, "&amp;", "&");
  return text;
}

std::string plain(std::string_view html) {
  std::string text = removingMarkup(toScalars(html));
  text = decodeEntities(text);
  text = detail::replaceAll("[ \\t\\x{00A0}]+", text, " ");
  text = detail::replaceAll(" ?\\n ?", text, "\n");
  text = detail::replaceAll("\\n{3,}", text, "\n\n");
  return text::trimWhitespace(text);
}

}  // namespace tovik::HTMLText
