#pragma once
// OAuthRequests: the requests of the sign-in: form posts to the token endpoint and the
// browser's authorization address. Pure; thread-safe.

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Connectors/OAuthServer.h"
#include "Net/HTTPClient.h"

namespace tovik::OAuthRequests {

// Every OAuth request's time limit.
inline constexpr std::chrono::seconds kTimeLimit{60};

// A form value: unreserved characters (RFC 3986) kept, every other byte as %XX.
std::string encode(std::string_view value);
// The POST of a form, "application/x-www-form-urlencoded", asking for JSON.
net::HTTPRequest form(const std::string& address, const std::vector<std::pair<std::string, std::string>>& fields);
// The authorization request's address: the endpoint's own query first, then the seven
// standard parameters, the scope (when any), and the extra parameters sorted by name.
std::string authorizeURL(const OAuthServer& server, const std::string& clientID, const std::string& redirect,
                         const std::string& challenge, const std::string& state, const std::vector<std::string>& scopes,
                         const std::string& resource, const std::map<std::string, std::string>& extra);

}  // namespace tovik::OAuthRequests
