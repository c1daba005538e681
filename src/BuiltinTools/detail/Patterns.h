#pragma once
// Private: ICU regular expressions compiled case-insensitively with "." matching line
// breaks, the way the web tools' patterns are written. A pattern that does not compile
// finds nothing and replaces nothing.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik::detail {

// Every match in order, each as its capture groups from the first on; a group that took
// no part gives "".
std::vector<std::vector<std::string>> allMatches(std::string_view pattern, std::string_view text);

// Rewrites every match by `replace(firstGroup)`, or keeps the match's text when it gives
// none. For patterns without groups, the whole match is passed instead.
std::string replaceMatches(std::string_view pattern, std::string_view text,
                           const std::function<std::optional<std::string>(const std::string&)>& replace);

// Replaces every match with a fixed text.
std::string replaceAll(std::string_view pattern, std::string_view text, std::string_view replacement);

}  // namespace tovik::detail
