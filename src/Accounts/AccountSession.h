#pragma once
// AccountSession: a signed-in session with the account service, and its JSON form as kept in
// the secret store. A plain value.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tovik {

struct AccountSession {
  std::string userID;
  std::string email;
  std::string accessToken;
  std::string refreshToken;
  std::chrono::system_clock::time_point expires;

  // {"userID","email","accessToken","refreshToken","expires"}; "expires" in seconds since
  // 1 January 2001 UTC.
  std::string json() const;
  // All five keys with their types are required; other keys are ignored.
  static std::optional<AccountSession> fromJSON(std::string_view text);

  bool operator==(const AccountSession&) const = default;
};

}  // namespace tovik
