/*
 * Counts, cuts, trims, splits and changes the case of UTF-8 text. Counting and cutting by
 * character take a shortcut for ASCII; other text goes through validUTF8 and then boundaries,
 * whose byte offsets index that cleaned copy, so a caller must cut the copy and not the text it
 * was given. Trimming and splitting work on the given bytes directly. The one thing kept between
 * calls is a break iterator for each thread, which boundaries leaves on an empty text when it is
 * done.
 */
#include "Text.h"

#include <algorithm>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace tovik::text {

namespace {

// Byte offsets of grapheme cluster boundaries, 0 and s.size() included.
std::vector<size_t> boundaries(std::string_view s) {
  std::vector<size_t> out{0};
  if (s.empty()) return out;
  std::string clean = validUTF8(s);
  // Work on the cleaned text only when it differs; offsets then refer to it.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(clean);
  // Making an iterator is costly; each thread keeps one.
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  icu::BreakIterator* it = iterator.get();
  // Without an iterator each byte offset counts as a boundary, so callers still get a list that
  // starts at 0 and ends at s.size().
  if (!it) {
    for (size_t i = 1; i <= s.size(); ++i) out.push_back(i);
    return out;
  }
  it->setText(u);
  // Map UTF-16 offsets back to UTF-8 offsets in `clean`.
  std::vector<size_t> u16ToU8(static_cast<size_t>(u.length()) + 1, 0);
  {
    // Example: "é" and then an emoji are 3 UTF-16 units and 6 bytes, so the table becomes 0, 2, 2,
    // 6. Both halves of the surrogate pair point at the start of their character, and the extra
    // last entry lets the end of the text be looked up.
    size_t b = 0;
    int32_t i16 = 0;
    while (i16 < u.length()) {
      UChar32 c = u.char32At(i16);
      u16ToU8[static_cast<size_t>(i16)] = b;
      int32_t n16 = U16_LENGTH(c);
      if (n16 == 2) u16ToU8[static_cast<size_t>(i16) + 1] = b;
      b += static_cast<size_t>(U8_LENGTH(c));
      i16 += n16;
    }
    u16ToU8[static_cast<size_t>(u.length())] = b;
  }
  // setText leaves the iterator at 0, which is already in the list, so the walk begins with the
  // boundary after it.
  for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) {
    out.push_back(u16ToU8[static_cast<size_t>(p)]);
  }
  // The iterator keeps a reference to its text; leave it on one that outlives this call.
  thread_local const icu::UnicodeString empty;
  it->setText(empty);
  return out;
}

bool isWhite(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

}  // namespace

// Looks back for the byte that starts the last sequence and compares the length it announces with
// the bytes present. "\xE2\x82" announces 3 and has 2, so the answer is 2; "\xC3\xA9" is complete
// and gives 0. Three steps are enough, since a lead byte with three bytes after it is finished.
size_t unfinishedTail(std::string_view bytes) {
  for (size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

std::string validUTF8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  int32_t i = 0;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto n = static_cast<int32_t>(bytes.size());
  while (i < n) {
    int32_t start = i;
    UChar32 c;
    // U8_NEXT moves i on even when it meets an error, so the loop ends; c is then negative and the
    // stretch it passed becomes one U+FFFD.
    U8_NEXT(p, i, n, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
  }
  return out;
}

std::vector<std::string> characters(std::string_view s) {
  std::string clean = validUTF8(s);
  auto b = boundaries(clean);
  std::vector<std::string> out;
  for (size_t i = 1; i < b.size(); ++i) out.emplace_back(clean.substr(b[i - 1], b[i] - b[i - 1]));
  return out;
}

namespace {

bool isASCII(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// ASCII without a carriage return: every byte is a character of its own, no break rules needed.
bool oneBytePerCharacter(std::string_view s) { return isASCII(s) && s.find('\r') == std::string_view::npos; }

}  // namespace

size_t characterCount(std::string_view s) {
  if (s.empty()) return 0;
  // ASCII needs no break rules but one: "\r\n" is a single character.
  if (isASCII(s)) {
    size_t pairs = 0;
    // "a\r\nb" has 4 bytes and one pair, so it counts 3. A lone "\r" or "\n" counts by itself.
    for (size_t at = s.find("\r\n"); at != std::string_view::npos; at = s.find("\r\n", at + 2)) ++pairs;
    return s.size() - pairs;
  }
  return boundaries(validUTF8(s)).size() - 1;
}

std::string prefix(std::string_view s, size_t n) {
  if (oneBytePerCharacter(s)) return std::string(s.substr(0, n));
  std::string clean = validUTF8(s);
  auto b = boundaries(clean);
  // b holds one entry more than there are characters. With 2 characters it has 3, so n = 2 returns
  // the whole text and n = 1 cuts at b[1].
  if (n + 1 >= b.size()) return clean;
  return clean.substr(0, b[n]);
}

std::string suffix(std::string_view s, size_t n) {
  if (oneBytePerCharacter(s)) return std::string(s.substr(s.size() - std::min(n, s.size())));
  std::string clean = validUTF8(s);
  auto b = boundaries(clean);
  size_t count = b.size() - 1;
  if (n >= count) return clean;
  return clean.substr(b[count - n]);
}

std::string truncated(std::string_view s, size_t limit, std::string_view note) {
  // The note comes on top of the limit: "abcdef" with limit 3 and note "..." gives "abc...".
  if (oneBytePerCharacter(s)) return s.size() <= limit ? std::string(s) : std::string(s.substr(0, limit)) + std::string(note);
  std::string clean = validUTF8(s);
  auto b = boundaries(clean);
  if (b.size() - 1 <= limit) return clean;
  return clean.substr(0, b[limit]) + std::string(note);
}

std::string trimWhitespace(std::string_view s) { return std::string(trimmedWhitespace(s)); }

std::string_view trimmedWhitespace(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  int32_t start = 0;
  while (start < n) {
    int32_t i = start;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    // Invalid UTF-8 is not white space: it ends the trim and stays in the result.
    if (c < 0 || !isWhite(c)) break;
    start = i;
  }
  int32_t end = n;
  while (end > start) {
    int32_t i = end;
    UChar32 c;
    U8_PREV(p, 0, i, c);
    if (c < 0 || !isWhite(c)) break;
    end = i;
  }
  return s.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

bool isBlank(std::string_view s) { return trimmedWhitespace(s).empty(); }

static std::string trimChars(std::string_view s, std::string_view chars) {
  size_t a = s.find_first_not_of(chars);
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(chars);
  return std::string(s.substr(a, b - a + 1));
}

std::string trimSpaces(std::string_view s) { return trimChars(s, " "); }
std::string trimSpacesAndTabs(std::string_view s) { return trimChars(s, " \t"); }

// Each break closes a line, even an empty one, while `pending` marks bytes seen since the last
// break: "a\n\nb\n" gives "a", "" and "b", with nothing after the final break.
std::vector<std::string> lines(std::string_view s) {
  std::vector<std::string> out;
  std::string current;
  size_t i = 0;
  bool pending = false;
  auto breakHere = [&] {
    out.push_back(std::move(current));
    current.clear();
    pending = false;
  };
  while (i < s.size()) {
    char c = s[i];
    if (c == '\r') {
      breakHere();
      i += (i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    if (c == '\n') {
      breakHere();
      ++i;
      continue;
    }
    // compare looks at no more than is left of s, so a sequence cut off at the end does not match
    // and is copied byte by byte.
    if (s.compare(i, 3, "\xE2\x80\xA8") == 0 || s.compare(i, 3, "\xE2\x80\xA9") == 0) {
      breakHere();
      i += 3;
      continue;
    }
    if (s.compare(i, 2, "\xC2\x85") == 0) {
      breakHere();
      i += 2;
      continue;
    }
    current.push_back(c);
    pending = true;
    ++i;
  }
  if (pending) out.push_back(std::move(current));
  return out;
}

std::string lowercased(std::string_view s) {
  if (isASCII(s)) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The root locale keeps the result independent of the user's language; Turkish rules, for one,
  // would turn "I" into a dotless i.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string uppercased(std::string_view s) {
  // ASCII maps the same either way; ICU's case mapping, its locale cache and tables are then not
  // touched (the memory's opening uppercases the recovery code on every launch).
  if (isASCII(s)) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool startsWith(std::string_view s, std::string_view p) { return s.starts_with(p); }
bool endsWith(std::string_view s, std::string_view x) { return s.ends_with(x); }

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

// Empty pieces are kept: "a::b" gives three pieces, and the empty text gives one empty piece.
std::vector<std::string> split(std::string_view s, char separator) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t at = s.find(separator, start);
    if (at == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, at - start));
    start = at + 1;
  }
}

}  // namespace tovik::text
