/*
 * Finds and rewrites regular expression matches in UTF-8 text with ICU. Text is converted to ICU's
 * UTF-16 strings, searched by a matcher from compile, and converted back on the way out.
 * allMatches collects capture groups, while replaceMatches rebuilds the text around a callback,
 * and replaceAll is that with a constant answer.
 */
#include "BuiltinTools/detail/Patterns.h"

#include <memory>

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace tovik::detail {
namespace {

// The matcher keeps a reference to text instead of a copy, so the caller's string must stay alive
// and unchanged while the matcher is used.
std::unique_ptr<icu::RegexMatcher> compile(std::string_view pattern, const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  auto matcher = std::make_unique<icu::RegexMatcher>(
      icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))), text,
      UREGEX_CASE_INSENSITIVE | UREGEX_DOTALL, status);
  if (U_FAILURE(status)) return nullptr;
  return matcher;
}

icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

}  // namespace

std::vector<std::vector<std::string>> allMatches(std::string_view pattern, std::string_view text) {
  icu::UnicodeString input = unicode(text);
  auto matcher = compile(pattern, input);
  std::vector<std::vector<std::string>> out;
  if (!matcher) return out;
  UErrorCode status = U_ZERO_ERROR;
  // An error during matching ends the loop like the end of the text does, and the matches found so
  // far are returned.
  while (matcher->find(status) && U_SUCCESS(status)) {
    std::vector<std::string> groups;
    // Group 0, the whole match, is left out, so a pattern without groups gives one empty list per
    // match.
    for (int32_t g = 1; g <= matcher->groupCount(); ++g) {
      UErrorCode gs = U_ZERO_ERROR;
      icu::UnicodeString group = matcher->group(g, gs);
      groups.push_back(U_SUCCESS(gs) ? utf8(group) : std::string());
    }
    out.push_back(std::move(groups));
  }
  return out;
}

std::string replaceMatches(std::string_view pattern, std::string_view text,
                           const std::function<std::optional<std::string>(const std::string&)>& replace) {
  icu::UnicodeString input = unicode(text);
  auto matcher = compile(pattern, input);
  if (!matcher) return std::string(text);
  icu::UnicodeString result;
  int32_t last = 0;
  UErrorCode status = U_ZERO_ERROR;
  while (matcher->find(status) && U_SUCCESS(status)) {
    UErrorCode s = U_ZERO_ERROR;
    int32_t start = matcher->start(s);
    int32_t end = matcher->end(s);
    // Copies the untouched text since the previous match. Replacing "<b>" by "-" in "a<b>c"
    // appends "a", then "-", sets last to 4, and the tail after the loop adds "c".
    result.append(input, last, start - last);
    icu::UnicodeString whole = matcher->group(s);
    icu::UnicodeString key = matcher->groupCount() >= 1 ? matcher->group(1, s) : whole;
    if (auto replacement = replace(utf8(key))) {
      result.append(unicode(*replacement));
    } else {
      result.append(whole);
    }
    last = end;
  }
  result.append(input, last, input.length() - last);
  return utf8(result);
}

std::string replaceAll(std::string_view pattern, std::string_view text, std::string_view replacement) {
  std::string fixed(replacement);
  // The replacement is inserted literally; "$1" in it is not expanded to a group.
  return replaceMatches(pattern, text, [&](const std::string&) { return std::optional<std::string>(fixed); });
}

}  // namespace tovik::detail
