#pragma once
// Private: a URL split into its parts with libcurl's URL parser. Used wherever the tools
// need a scheme, host or query of an address the model or a page gave.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovik::detail {

struct URLParts {
  std::string scheme;  // lower case
  std::string host;    // as written, IPv6 literals in brackets; may be empty
  std::string port;    // "" when none was written
  std::string path;
  std::string query;   // without "?"; "" when none
  std::string text;    // the whole address, as the parser writes it

  // Parses an absolute address with any scheme. None when it does not parse.
  static std::optional<URLParts> parse(std::string_view text);
  // Resolves `reference` (absolute or relative) against `base`. None on failure.
  static std::optional<std::string> resolve(std::string_view base, std::string_view reference);
  // The same address with another scheme.
  static std::optional<std::string> withScheme(std::string_view text, std::string_view scheme);
  // The query's items, percent-decoded ("+" is left as it is).
  static std::vector<std::pair<std::string, std::string>> queryItems(std::string_view query);
};

std::string percentDecode(std::string_view text);

}  // namespace tovik::detail
