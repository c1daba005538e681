#pragma once
// ConnectionAddress: whether a typed connection address may be used at all. https for
// any host; plain http only for this machine ("127.0.0.1", "localhost", "::1").
// Pure; thread-safe.

#include <optional>
#include <string>
#include <string_view>

namespace tovik::ConnectionAddress {

// The address to use (the text trimmed of white space, letters' case kept), or none when
// it is not an acceptable connection address.
std::optional<std::string> url(std::string_view text);

}  // namespace tovik::ConnectionAddress
