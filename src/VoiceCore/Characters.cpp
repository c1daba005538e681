/*
 * Judges a character by decoding its first code point and asking ICU for the property, and runs
 * regular-expression replacement on UTF-16 copies of the text. Both replacement functions take a
 * compiled pattern from a shared store, bind it to the input and convert the result back to UTF-8.
 * They differ in who builds the new text: replaceAll leaves it to ICU, while replaceEach collects
 * the matches and then calls the caller's function. An ICU error while compiling or matching
 * returns the text as it came.
 */
#include "VoiceCore/Characters.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace tovik::voicetext {

char32_t firstCodePoint(std::string_view character) {
  if (character.empty()) return 0xFFFD;
  int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(character.data()), i, static_cast<int32_t>(character.size()), c);
  // U8_NEXT leaves c negative when the bytes are ill-formed.
  return c < 0 ? 0xFFFD : static_cast<char32_t>(c);
}

bool isWhitespace(std::string_view character) { return u_isUWhiteSpace(firstCodePoint(character)); }

// Wider than digitValue: "½" has a numeric type and counts here, while digitValue gives -1 for it.
bool isNumber(std::string_view character) {
  return u_getIntPropertyValue(firstCodePoint(character), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isLetter(std::string_view character) { return u_isalpha(firstCodePoint(character)); }

bool isUppercase(std::string_view character) { return u_isUUppercase(firstCodePoint(character)); }

bool isLowercase(std::string_view character) { return u_isULowercase(firstCodePoint(character)); }

int digitValue(std::string_view character) { return u_charDigitValue(firstCodePoint(character)); }

namespace {

// Compiling a pattern costs far more than matching a sentence, and every sentence spoken
// goes through the same few: each is compiled once. Patterns made from the user's own words
// come and go, so the store is emptied when it fills.
std::shared_ptr<const icu::RegexPattern> compiled(std::string_view pattern) {
  static std::mutex lock;
  static std::map<std::string, std::shared_ptr<const icu::RegexPattern>, std::less<>> patterns;
  std::lock_guard guard(lock);
  if (const auto it = patterns.find(pattern); it != patterns.end()) return it->second;
  // Emptying the map can't pull a pattern from under a running matcher, since each Matcher holds
  // its own shared_ptr.
  if (patterns.size() >= 512) patterns.clear();
  UErrorCode status = U_ZERO_ERROR;
  UParseError where;
  std::shared_ptr<const icu::RegexPattern> made(icu::RegexPattern::compile(
      icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))), 0, where,
      status));
  // A failed pattern is stored as null, so later calls find the entry and don't compile it again.
  if (U_FAILURE(status)) made.reset();
  return patterns.emplace(std::string(pattern), std::move(made)).first->second;
}

// A matcher with the pattern it reads from, which must outlive it.
struct Matcher {
  // Declared before the matcher so that it is destroyed after it.
  std::shared_ptr<const icu::RegexPattern> pattern;
  std::unique_ptr<icu::RegexMatcher> matcher;
  icu::RegexMatcher* operator->() const { return matcher.get(); }
  explicit operator bool() const { return matcher != nullptr; }
};

// The ICU matcher refers to `input` without copying it, so the caller must keep the string alive
// and unchanged while matching.
Matcher matcher(std::string_view pattern, const icu::UnicodeString& input) {
  Matcher m{compiled(pattern), nullptr};
  if (!m.pattern) return m;
  UErrorCode status = U_ZERO_ERROR;
  m.matcher.reset(m.pattern->matcher(input, status));
  if (U_FAILURE(status)) m.matcher.reset();
  return m;
}

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

}  // namespace

std::string replaceAll(std::string_view text, std::string_view pattern, std::string_view replacement) {
  const auto input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  auto m = matcher(pattern, input);
  if (!m) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  auto result = m->replaceAll(
      icu::UnicodeString::fromUTF8(icu::StringPiece(replacement.data(), static_cast<int32_t>(replacement.size()))),
      status);
  if (U_FAILURE(status)) return std::string(text);
  return utf8(result);
}

std::string replaceEach(std::string_view text, std::string_view pattern,
                        const std::function<std::string(const std::vector<std::string>& groups)>& replacement) {
  auto input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  auto m = matcher(pattern, input);
  if (!m) return std::string(text);
  struct Found {
    int32_t start, end;
    std::vector<std::string> groups;
  };
  std::vector<Found> found;
  UErrorCode status = U_ZERO_ERROR;
  while (m->find(status) && U_SUCCESS(status)) {
    // Positions count UTF-16 units of `input`, not bytes of the UTF-8 text.
    Found f{static_cast<int32_t>(m->start(status)), static_cast<int32_t>(m->end(status)), {}};
    // groupCount leaves out group 0, hence the <=.
    for (int32_t g = 0; g <= m->groupCount(); ++g) {
      // ICU gives -1 as the start of a group that took no part; the empty string keeps later
      // groups at their own index.
      if (m->start(g, status) < 0) {
        f.groups.emplace_back();
      } else {
        f.groups.push_back(utf8(m->group(g, status)));
      }
    }
    found.push_back(std::move(f));
  }
  // An error part-way drops the matches found so far, before any replacement is asked for.
  if (U_FAILURE(status)) return std::string(text);
  // Going backwards keeps the earlier positions valid. In "a1b2" the digits are at 1 and 3;
  // putting "one" for the 1 first would move the 2 to 5. The callback therefore also sees the last
  // match first.
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    const std::string r = replacement(it->groups);
    input.replace(it->start, it->end - it->start,
                  icu::UnicodeString::fromUTF8(icu::StringPiece(r.data(), static_cast<int32_t>(r.size()))));
  }
  return utf8(input);
}

}  // namespace tovik::voicetext
