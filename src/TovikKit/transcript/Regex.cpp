/*
 * Runs ICU regular expressions, which work on UTF-16, over UTF-8 text and reports matches as byte
 * ranges of that text. Each search converts the whole text, keeps a table from UTF-16 positions to
 * byte offsets and translates every match through it. The pattern is compiled in the constructor
 * and just read afterwards, with a new matcher for each call. If compiling fails it stays null,
 * and searches find nothing.
 */
#include "TovikKit/transcript/Regex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <new>

namespace tovik::transcript_detail {

namespace {

// The text in UTF-16 for ICU, with the byte offset of every UTF-16 position (and of the end).
// Invalid UTF-8 bytes become U+FFFD, each mapped back to the byte where it began.
struct Utf16Text {
  icu::UnicodeString text;
  std::vector<size_t> byteAt;

  // For "a€😀", 8 bytes and 4 UTF-16 units, byteAt ends up as 0, 1, 4, 4, 8.
  explicit Utf16Text(std::string_view utf8) {
    const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto n = static_cast<int32_t>(utf8.size());
    // A character takes no more UTF-16 units than UTF-8 bytes (an invalid stretch takes one).
    byteAt.resize(utf8.size() + 1);
    // Written straight into the string's buffer: a long reply is read character by character.
    UChar* out = text.getBuffer(std::max(n, 1));
    if (!out) throw std::bad_alloc();
    int32_t length = 0;
    int32_t i = 0;
    while (i < n) {
      const int32_t start = i;
      UChar32 c;
      U8_NEXT(p, i, n, c);
      if (c < 0) c = 0xFFFD;
      byteAt[static_cast<size_t>(length)] = static_cast<size_t>(start);
      // Both halves of a surrogate pair point to the character's first byte. This has to precede
      // the append, which moves `length` on.
      if (U16_LENGTH(c) == 2) byteAt[static_cast<size_t>(length) + 1] = static_cast<size_t>(start);
      U16_APPEND_UNSAFE(out, length, c);
    }
    text.releaseBuffer(length);
    byteAt[static_cast<size_t>(length)] = utf8.size();
    // Leaves one entry per unit plus the end, the size that range() checks positions against.
    byteAt.resize(static_cast<size_t>(length) + 1);
  }

  // In "a€😀", units 1 to 2 give start 1 and length 3, while units 3 to 4 begin inside the pair and
  // give nullopt.
  std::optional<ByteRange> range(int32_t start16, int32_t end16) const {
    if (start16 < 0 || end16 < start16 || static_cast<size_t>(end16) >= byteAt.size()) return std::nullopt;
    // A boundary inside a surrogate pair cannot be expressed in the UTF-8 text.
    if (start16 > 0 && U16_IS_TRAIL(text.charAt(start16)) && U16_IS_LEAD(text.charAt(start16 - 1))) return std::nullopt;
    if (end16 > 0 && end16 < text.length() && U16_IS_TRAIL(text.charAt(end16)) && U16_IS_LEAD(text.charAt(end16 - 1)))
      return std::nullopt;
    size_t a = byteAt[static_cast<size_t>(start16)];
    size_t b = byteAt[static_cast<size_t>(end16)];
    return ByteRange{a, b - a};
  }
};

std::optional<Regex::Match> currentMatch(icu::RegexMatcher& m, const Utf16Text& u) {
  UErrorCode status = U_ZERO_ERROR;
  auto whole = u.range(m.start(status), m.end(status));
  if (U_FAILURE(status) || !whole) return std::nullopt;
  Regex::Match match{*whole, {}};
  for (int32_t g = 1; g <= m.groupCount(); ++g) {
    status = U_ZERO_ERROR;
    int32_t s = m.start(g, status);
    int32_t e = m.end(g, status);
    // ICU reports -1 for a group that took no part. An empty entry keeps the numbering, with group
    // g at index g - 1: (a)|(b) on "b" gives nullopt, then bytes 0 to 1.
    if (U_FAILURE(status) || s < 0) {
      match.groups.push_back(std::nullopt);
      continue;
    }
    match.groups.push_back(u.range(s, e));
  }
  return match;
}

}  // namespace

Regex::Regex(std::string_view pattern, bool caseInsensitive) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
  std::unique_ptr<icu::RegexPattern> compiled(
      icu::RegexPattern::compile(source, caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, parseError, status));
  if (U_SUCCESS(status)) m_pattern = std::move(compiled);
}

Regex::~Regex() = default;

std::vector<Regex::Match> Regex::findAll(std::string_view text) const {
  std::vector<Match> out;
  if (!m_pattern) return out;
  // The matcher refers to this text without copying it, so `u` must outlive it.
  Utf16Text u(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(m_pattern->matcher(u.text, status));
  if (U_FAILURE(status)) return out;
  while (m->find(status) && U_SUCCESS(status)) {
    // A match whose edges don't fall on whole characters is left out and the search goes on.
    if (auto match = currentMatch(*m, u)) out.push_back(std::move(*match));
  }
  return out;
}

std::vector<Regex::Match> Regex::findAll(std::string_view text, const std::vector<ByteRange>& within) const {
  std::vector<Match> out;
  if (!m_pattern || within.empty()) return out;
  Utf16Text u(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(m_pattern->matcher(u.text, status));
  if (U_FAILURE(status)) return out;
  // The UTF-16 position where a byte offset's character begins.
  const auto at = [&u](size_t byte) {
    // An offset inside a character moves on to the next one: "a€b" has offsets 0, 1, 4, 5, so
    // bytes 2 and 4 both give position 2.
    return static_cast<int32_t>(std::lower_bound(u.byteAt.begin(), u.byteAt.end(), byte) - u.byteAt.begin());
  };
  for (const ByteRange& range : within) {
    // ICU calls do nothing once the status holds an error, so without this reset one bad range
    // would silence those after it.
    status = U_ZERO_ERROR;
    // By ICU's defaults ^ and $ match at the region's edges and lookaround can't see past them.
    // Matches still come back as offsets into the whole text.
    m->region(at(range.start), at(range.end()), status);
    if (U_FAILURE(status)) continue;
    while (m->find(status) && U_SUCCESS(status)) {
      if (auto match = currentMatch(*m, u)) out.push_back(std::move(*match));
    }
  }
  return out;
}

// The match must cover all of the text, so ICU tries further alternatives to get there: a|ab
// accepts "ab", where findAll would report "a". `match` may be null and is written only when the
// result is true.
bool Regex::matchesWhole(std::string_view text, Match* match) const {
  if (!m_pattern) return false;
  Utf16Text u(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(m_pattern->matcher(u.text, status));
  if (U_FAILURE(status)) return false;
  bool ok = m->matches(status);
  if (U_FAILURE(status) || !ok) return false;
  if (match) {
    auto found = currentMatch(*m, u);
    if (!found) return false;
    *match = std::move(*found);
  }
  return true;
}

}  // namespace tovik::transcript_detail
