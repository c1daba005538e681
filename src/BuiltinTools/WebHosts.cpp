/*
 * Decides whether a URL may be fetched and, if so, which numeric address to connect to.
 * vettedAddress is the full path: isPublic judges the scheme, the host name and any address
 * written in the URL, then a plain name is resolved and each answer is judged too. Addresses
 * travel as raw bytes in network order, and their length alone tells IPv4 from IPv6. Failures
 * along the way, such as a URL that does not parse or a name without answers, end in a refusal.
 * webPageKind stands apart and sorts a fetched body by its content type.
 */
#include "BuiltinTools/WebHosts.h"

#include <cstring>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "AssistantCore/Text.h"
#include "Net/URLParts.h"

namespace tovik {
namespace WebHosts {
namespace {

// Expects four bytes in network order, so b[0] is the first number of the dotted form.
bool isPublicIPv4(const uint8_t* b) {
  if (b[0] == 0 || b[0] == 10 || b[0] == 127) return false;
  if (b[0] == 100 && b[1] >= 64 && b[1] <= 127) return false;
  if (b[0] == 169 && b[1] == 254) return false;
  if (b[0] == 172 && b[1] >= 16 && b[1] <= 31) return false;
  if (b[0] == 192 && b[1] == 168) return false;
  // Covers multicast from 224 and the reserved block from 240, including the broadcast address
  // 255.255.255.255.
  if (b[0] >= 224) return false;
  return true;
}

bool allZero(const uint8_t* b, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

bool isPublicIPv6(const uint8_t* b) {
  // The mask keeps the top two bits of the second byte, so the test matches fe80 through febf.
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;  // fe80::/10
  if (b[0] == 0xFC || b[0] == 0xFD) return false;           // fc00::/7
  if (b[0] == 0xFF) return false;                           // ff00::/8
  if (allZero(b, 0, 15) && (b[15] == 0 || b[15] == 1)) return false;
  if (allZero(b, 0, 12)) return isPublicIPv4(b + 12);                           // ::a.b.c.d
  if (allZero(b, 0, 10) && b[10] == 0xFF && b[11] == 0xFF) return isPublicIPv4(b + 12);  // ::ffff:a.b.c.d
  // NAT64: the well-known prefix carries the IPv4 address in its last four bytes; the
  // local-use prefix 64:ff9b:1::/48 is private by definition.
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B) {
    if (allZero(b, 4, 12)) return isPublicIPv4(b + 12);
    if (b[4] == 0x00 && b[5] == 0x01) return false;
  }
  if (b[0] == 0x20 && b[1] == 0x02) return isPublicIPv4(b + 2);  // 6to4
  return true;
}

}  // namespace

// The empty list that literalAddress gives for malformed IPv6 ends at the last return and is
// refused.
bool isPublicAddress(const Address& bytes) {
  if (bytes.size() == 4) return isPublicIPv4(bytes.data());
  if (bytes.size() == 16) return isPublicIPv6(bytes.data());
  return false;
}

std::optional<std::string> cleanedHost(std::string_view url) {
  auto parts = net::URLParts::parse(url, net::URLParts::Options::link());
  if (!parts || !parts->host || parts->host->empty()) return std::nullopt;
  // Lower case and the removal of trailing dots let isPublic compare names exactly: "LocalHost."
  // becomes "localhost". A host made only of dots ends up empty and counts as none.
  std::string host = text::lowercased(*parts->host);
  while (!host.empty() && host.back() == '.') host.pop_back();
  if (host.empty()) return std::nullopt;
  return host;
}

std::optional<Address> literalAddress(std::string_view host) {
  if (host.find(':') != std::string_view::npos) {
    std::string_view text = host;
    // Drop a zone index: the first non-empty piece before "%".
    size_t start = 0;
    while (start < host.size() && host[start] == '%') ++start;
    // inet_pton does not read zone indexes, so "fe80::1%eth0" is cut to "fe80::1" first.
    size_t end = host.find('%', start);
    if (start < host.size()) text = host.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string s(text);
    in6_addr a6{};
    if (inet_pton(AF_INET6, s.c_str(), &a6) == 1) return Address(a6.s6_addr, a6.s6_addr + 16);
    return Address{};
  }
  std::string s(host);
  in_addr a4{};
  // inet_aton is used because it reads the short, octal and hexadecimal forms that inet_pton
  // refuses; "127.1" gives 127.0.0.1. Without it such a host would pass for a name in isPublic.
  // The result is already in network order, so its bytes are copied as they lie.
  if (inet_aton(s.c_str(), &a4) != 0) {
    const auto* b = reinterpret_cast<const uint8_t*>(&a4.s_addr);
    return Address(b, b + 4);
  }
  return std::nullopt;
}

bool isPublic(std::string_view url, const std::function<bool(const Address&)>& allowed) {
  auto parts = net::URLParts::parse(url, net::URLParts::Options::link());
  if (!parts) return false;
  const std::string scheme = text::lowercased(*parts->scheme);
  if (scheme != "http" && scheme != "https") return false;
  auto host = cleanedHost(url);
  if (!host) return false;
  if (*host == "localhost" || text::endsWith(*host, ".localhost") || text::endsWith(*host, ".local")) return false;
  auto literal = literalAddress(*host);
  // A name passes at this stage without a lookup; vettedAddress judges what it resolves to.
  if (!literal) return true;
  return allowed ? allowed(*literal) : isPublicAddress(*literal);
}

std::vector<Address> resolvedAddresses(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Fixing the socket type keeps the resolver from listing the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* answers = nullptr;
  std::vector<Address> out;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &answers) != 0) return out;
  for (addrinfo* a = answers; a; a = a->ai_next) {
    if (!a->ai_addr) continue;
    if (a->ai_family == AF_INET6) {
      const auto* sa = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
      out.emplace_back(sa->sin6_addr.s6_addr, sa->sin6_addr.s6_addr + 16);
    } else if (a->ai_family == AF_INET) {
      const auto* sa = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
      const auto* b = reinterpret_cast<const uint8_t*>(&sa->sin_addr.s_addr);
      out.emplace_back(b, b + 4);
    }
  }
  freeaddrinfo(answers);
  return out;
}

std::string addressText(const Address& bytes) {
  char buffer[INET6_ADDRSTRLEN] = {};
  if (bytes.size() == 4) {
    inet_ntop(AF_INET, bytes.data(), buffer, sizeof buffer);
  } else if (bytes.size() == 16) {
    inet_ntop(AF_INET6, bytes.data(), buffer, sizeof buffer);
  }
  return buffer;
}

std::optional<std::string> vettedAddress(std::string_view url, const HostCheck& check) {
  // Chosen once so that isPublic and the loop over resolved addresses apply the same rule.
  auto allowed = check.allowed ? check.allowed : std::function<bool(const Address&)>(isPublicAddress);
  if (!isPublic(url, allowed)) return std::nullopt;
  auto host = cleanedHost(url);
  if (!host) return std::nullopt;
  // isPublic has already judged a literal with the same rule, so no lookup is needed.
  if (auto literal = literalAddress(*host)) return addressText(*literal);
  auto addresses = check.resolve ? check.resolve(*host) : resolvedAddresses(*host);
  if (addresses.empty()) return std::nullopt;
  for (const auto& a : addresses) {
    if (!allowed(a)) return std::nullopt;
  }
  return addressText(addresses.front());
}

bool resolvesPublicly(std::string_view url, const HostCheck& check) { return vettedAddress(url, check).has_value(); }

}  // namespace WebHosts

std::optional<WebPageKind> webPageKind(std::string_view contentType) {
  // The prefix tests below let parameters follow the type, so "Text/HTML; charset=utf-8" is read
  // as HTML.
  std::string lower = text::lowercased(contentType);
  if (text::startsWith(lower, "text/plain")) return WebPageKind::plain;
  if (text::startsWith(lower, "text/html")) return WebPageKind::html;
  if (text::startsWith(lower, "application/xhtml")) return WebPageKind::html;
  return std::nullopt;
}

}  // namespace tovik
