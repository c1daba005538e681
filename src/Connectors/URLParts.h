#pragma once
// Internal: a small reader of absolute URLs (RFC 3986 shapes) for the address checks,
// discovery and the redirect receiver. Pure functions; thread-safe.

#include <optional>
#include <string>
#include <string_view>

namespace tovik::detail {

struct URLParts {
  std::string scheme;     // as written
  std::string user;       // user information, without "@"
  std::string host;       // as written, without the brackets of an IPv6 literal
  bool bracketed = false; // the host was an IPv6 literal in brackets
  std::optional<std::string> port;  // the digits after ":", when any were written
  bool hasAuthority = false;
  std::string path;       // as written (percent-encoded)
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // scheme "://" host [":" port]
  std::string origin() const;
};

// Parses `text`; none for characters a URL may not hold, a bad percent escape, a scheme
// that is missing or malformed, or a bad port.
std::optional<URLParts> parseURL(std::string_view text);
// Decodes %XX escapes; none for a malformed escape. "+" stays "+".
std::optional<std::string> percentDecode(std::string_view text);
// Keeps unreserved characters (A-Z a-z 0-9 - . _ ~) and writes every other byte as %XX.
std::string percentEncode(std::string_view text);

}  // namespace tovik::detail
