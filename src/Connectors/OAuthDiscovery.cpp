/*
 * Turns a service's or issuer's address into an ordered list of places to fetch metadata from,
 * sending nothing itself. Both lists are put together from the parsed origin and the trimmed path,
 * and each address built here is parsed again before it is listed. The caller is expected to try
 * them in order, so the most specific ones come first.
 */
#include "Connectors/OAuthDiscovery.h"

#include <algorithm>

#include "Connectors/ConnectionAddress.h"
#include "Net/URLParts.h"

namespace tovik::OAuthDiscovery {

std::string path(const std::string& address) {
  auto parts = net::URLParts::parse(address, net::URLParts::Options::serviceAddress());
  if (!parts) return {};
  // A path that cannot be percent-decoded is used as it was written.
  std::string decoded = net::percentDecode(parts->path).value_or(parts->path);
  while (!decoded.empty() && decoded.back() == '/') decoded.pop_back();
  return decoded;
}

std::string origin(const std::string& address) {
  auto parts = net::URLParts::parse(address, net::URLParts::Options::serviceAddress());
  if (!parts || !parts->hasAuthority()) return {};
  return parts->origin();
}

std::vector<std::string> resourceCandidates(const std::string& server, std::string_view challenge) {
  std::vector<std::string> candidates;
  auto serverParts = net::URLParts::parse(server, net::URLParts::Options::serviceAddress());
  if (!serverParts) return candidates;
  constexpr std::string_view kKey = "resource_metadata=\"";
  if (size_t at = challenge.find(kKey); at != std::string_view::npos) {
    const size_t begin = at + kKey.size();
    const size_t end = challenge.find('"', begin);
    if (end != std::string_view::npos) {
      if (auto address = ConnectionAddress::url(challenge.substr(begin, end - begin))) {
        auto parts = net::URLParts::parse(*address, net::URLParts::Options::serviceAddress());
        // The hosts must match, but scheme and port are not compared. A hint that fails a check is
        // dropped and the well-known addresses below still follow.
        if (parts && parts->host.value_or("") == serverParts->host.value_or("")) candidates.push_back(*address);
      }
    }
  }
  const std::string base = serverParts->origin() + "/.well-known/oauth-protected-resource";
  // A server path of "/mcp/" gives the base plus "/mcp", then the bare base. With no path the two
  // are equal and the duplicate check drops the second.
  for (const std::string& candidate : {base + path(server), base}) {
    if (!net::URLParts::parse(candidate, net::URLParts::Options::serviceAddress())) continue;
    if (std::find(candidates.begin(), candidates.end(), candidate) != candidates.end()) continue;
    candidates.push_back(candidate);
  }
  return candidates;
}

std::vector<std::string> serverCandidates(const std::string& issuer) {
  std::vector<std::string> candidates;
  const std::string root = origin(issuer);
  if (root.empty()) return candidates;
  const std::string p = path(issuer);
  std::vector<std::string> texts = {root + "/.well-known/oauth-authorization-server" + p,
                                    root + "/.well-known/openid-configuration" + p};
  // The suffix form needs a path: without one it would repeat the previous entry.
  if (!p.empty()) texts.push_back(root + p + "/.well-known/openid-configuration");
  for (auto& text : texts) {
    if (net::URLParts::parse(text, net::URLParts::Options::serviceAddress())) candidates.push_back(std::move(text));
  }
  return candidates;
}

}  // namespace tovik::OAuthDiscovery
