#pragma once
// Text rules shared by every module: lengths and cuts count user-perceived characters
// (extended grapheme clusters, so "\r\n" is one), trims follow Unicode White_Space or
// trim exactly the characters named. All functions take and give UTF-8 and are thread-safe.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tovik::text {

// Number of user-perceived characters. Each invalid UTF-8 sequence counts as one character.
size_t characterCount(std::string_view s);

// The first n user-perceived characters (the whole text when it has fewer).
std::string prefix(std::string_view s, size_t n);
// The last n user-perceived characters.
std::string suffix(std::string_view s, size_t n);

// Splits into user-perceived characters.
std::vector<std::string> characters(std::string_view s);

// Trims Unicode White_Space (line breaks included) from both ends.
std::string trimWhitespace(std::string_view s);
// The same, as the part of `s` it keeps (no copy).
std::string_view trimmedWhitespace(std::string_view s);
// Trims only " " from both ends.
std::string trimSpaces(std::string_view s);
// Trims only " " and "\t" from both ends.
std::string trimSpacesAndTabs(std::string_view s);
// True when the text is empty or all Unicode White_Space.
bool isBlank(std::string_view s);

// Splits at line breaks ("\r\n", "\n", "\r", U+2028, U+2029, U+0085); "\r\n" is one break.
// A final break does not add an empty last line; the empty text gives no lines.
std::vector<std::string> lines(std::string_view s);

// How many bytes at the end of `bytes` begin a UTF-8 sequence they do not finish (0 to 3): what
// a piece cut from a stream holds back for the next one.
size_t unfinishedTail(std::string_view bytes);

// Replaces byte sequences that are not valid UTF-8 with U+FFFD.
std::string validUTF8(std::string_view bytes);

// Unicode case mapping in the root locale.
std::string lowercased(std::string_view s);
std::string uppercased(std::string_view s);

// Cuts to at most `limit` characters and, when it cut, appends `note`.
std::string truncated(std::string_view s, size_t limit, std::string_view note);

bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
std::string join(const std::vector<std::string>& parts, std::string_view separator);
std::vector<std::string> split(std::string_view s, char separator);

}  // namespace tovik::text
