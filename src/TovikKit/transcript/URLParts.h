#pragma once
// A small, strict reader and writer of absolute and relative addresses (RFC 3986): the text
// split into scheme, user, password, host, port, path, query and fragment, each kept in its
// percent-encoded form. Internal to the transcript library. Pure; safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovik::transcript_detail {

struct URLParts {
  std::optional<std::string> scheme;
  std::optional<std::string> user;
  std::optional<std::string> password;
  // Present when the address has an authority ("//"); may be empty.
  std::optional<std::string> host;
  std::optional<int> port;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // None for text with characters an address may not hold (spaces, controls, non-ASCII,
  // quotes, "<", ">", "\", "^", "`", "{", "|", "}"), a bad percent escape, a bad port, or
  // brackets outside an IPv6 host.
  static std::optional<URLParts> parse(std::string_view text);

  // The address text of the parts.
  std::string text() const;
};

// Percent-encodes every byte except the unreserved characters and those in `keep`.
std::string percentEncoded(std::string_view text, std::string_view keep = "");
// Decodes percent escapes; none when an escape is malformed.
std::optional<std::string> percentDecoded(std::string_view text);

// The query split into items at "&", each at its first "=" into a name and a value (none
// without "="), both decoded; none when any escape is malformed.
std::optional<std::vector<std::pair<std::string, std::optional<std::string>>>> queryItems(std::string_view query);

}  // namespace tovik::transcript_detail
