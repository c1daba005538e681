#pragma once
// A strict reading of an address the user typed into the back-end fields: its scheme, host
// and port. Internal to the session library. Pure; safe from any thread.

#include <optional>
#include <string>
#include <string_view>

namespace tovik::session_detail {

struct WebAddress {
  std::optional<std::string> scheme;  // as written
  // Present when the address has an authority ("//"); may be empty. IPv6 hosts without
  // their brackets.
  std::optional<std::string> host;
  std::optional<int> port;

  // None for text that is no address: empty text, spaces, control or non-ASCII characters,
  // characters an address may not hold, a port that is not a number up to 65535, or an
  // unclosed IPv6 bracket.
  static std::optional<WebAddress> parse(std::string_view text);
};

}  // namespace tovik::session_detail
