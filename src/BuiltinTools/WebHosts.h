#pragma once
// WebHosts: keeps the web tools on the public internet. An address is read only when it is
// http or https and its host is neither this machine, the local network nor any other
// range that is not public. Everything here is stateless and thread-safe; only the
// resolving functions touch the network (the system resolver).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik {

namespace WebHosts {

// An address in network byte order: 4 bytes (IPv4) or 16 bytes (IPv6). Any other length
// is an address that may not be read.
using Address = std::vector<uint8_t>;

// Whether one address is public. Refuses the private, loopback, link-local, shared,
// multicast and reserved ranges, IPv4-mapped and -compatible forms of those, and the
// NAT64 (64:ff9b::/96) and 6to4 (2002::/16) forms that embed them.
bool isPublicAddress(const Address& bytes);

// The URL's host lower-cased, without IPv6 brackets and trailing dots; none without a host.
std::optional<std::string> cleanedHost(std::string_view url);

// The address bytes when the host is written as an address (IPv4 in any of its classic
// forms: 127.1, 0177.0.0.1, 2130706433, 0x7f000001); none when it is a name. A host with a
// colon that is not valid IPv6 gives an empty list (not public).
std::optional<Address> literalAddress(std::string_view host);

// Whether the URL may be read, judged from the URL alone (no lookup). `allowed` judges
// literal addresses; it defaults to isPublicAddress.
bool isPublic(std::string_view url, const std::function<bool(const Address&)>& allowed = {});

// Every address the system resolver gives for a name, in its order; empty on failure.
// Blocks while the resolver works.
std::vector<Address> resolvedAddresses(const std::string& host);

// The text form of an address ("127.0.0.1", "::1").
std::string addressText(const Address& bytes);

// How a fetch checks the hosts it reaches; tests replace both functions.
struct HostCheck {
  std::function<std::vector<Address>(const std::string& host)> resolve;  // default: resolvedAddresses
  std::function<bool(const Address&)> allowed;                            // default: isPublicAddress
};

// The numeric address to connect to for the URL, or none when the URL may not be read:
// not isPublic, a name that resolves to nothing, or a name with any address that is not
// allowed. The caller connects to exactly this address, so no second lookup can give a
// different answer.
std::optional<std::string> vettedAddress(std::string_view url, const HostCheck& check = {});

// True when vettedAddress gives an address.
bool resolvesPublicly(std::string_view url, const HostCheck& check = {});

}  // namespace WebHosts

// How a fetched page's body is read, from its Content-Type (compared in lower case as a
// prefix): "text/plain" is plain text; "text/html" and "application/xhtml" are HTML.
enum class WebPageKind { html, plain };
std::optional<WebPageKind> webPageKind(std::string_view contentType);

}  // namespace tovik
