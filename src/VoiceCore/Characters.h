#pragma once
// Traits of one user-perceived character (a grapheme cluster in UTF-8), judged by its first
// code point, and regular-expression replacement on ICU. Thread-safe.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik::voicetext {

// The first code point of the UTF-8 text, or U+FFFD for an empty or ill-formed start.
char32_t firstCodePoint(std::string_view character);

// Unicode White_Space.
bool isWhitespace(std::string_view character);
// Any character with a numeric type (digits, fractions, numerals of other scripts).
bool isNumber(std::string_view character);
// General category letter.
bool isLetter(std::string_view character);
bool isUppercase(std::string_view character);
bool isLowercase(std::string_view character);
// The numeric value of a decimal digit, or -1.
int digitValue(std::string_view character);

// Replaces every match of `pattern` (ICU syntax, case-sensitive) with `replacement`, in which
// "$1" names a capture group. A pattern that does not compile leaves the text unchanged.
std::string replaceAll(std::string_view text, std::string_view pattern, std::string_view replacement);

// Replaces every match of `pattern`, computing each replacement from the match's capture
// groups (group 0 is the whole match; a group that did not take part is empty). Matches are
// found first and replaced from the last to the first. A pattern that does not compile
// leaves the text unchanged.
std::string replaceEach(std::string_view text, std::string_view pattern,
                        const std::function<std::string(const std::vector<std::string>& groups)>& replacement);

}  // namespace tovik::voicetext
