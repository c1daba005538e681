#pragma once
// OAuthServer: what discovery found about a service's authorization server. A plain value.

#include <optional>
#include <string>
#include <vector>

namespace tovik {

struct OAuthServer {
  std::string authorization;                // the authorization endpoint
  std::string token;                        // the token endpoint
  std::optional<std::string> registration;  // the dynamic registration endpoint, when offered
  std::vector<std::string> scopes;          // the scopes the protected resource advertises

  bool operator==(const OAuthServer&) const = default;
};

}  // namespace tovik
