#pragma once
// OAuthDiscovery: where to look for a service's protected-resource metadata and its
// authorization server's metadata. Pure; thread-safe.

#include <string>
#include <string_view>
#include <vector>

namespace tovik::OAuthDiscovery {

// At most three addresses: the challenge's "resource_metadata" (when acceptable and on the
// server's own host), then the well-known document for the server's path, then the root one.
std::vector<std::string> resourceCandidates(const std::string& server, std::string_view challenge);
// Two or three addresses of the authorization server's metadata, for the issuer's path.
std::vector<std::string> serverCandidates(const std::string& issuer);
// The address's percent-decoded path without trailing slashes ("" for "/" or none).
std::string path(const std::string& address);
// scheme "://" host [":" port], or "" when the address does not parse.
std::string origin(const std::string& address);

}  // namespace tovik::OAuthDiscovery
