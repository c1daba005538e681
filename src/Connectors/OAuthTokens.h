#pragma once
// OAuthTokens: the tokens of a browser sign-in, as the connection vault stores them.
// A plain value. Its JSON form is the stored format: the keys are the field names, the
// optional fields are left out when absent, and "expiresAt" is seconds (with fraction)
// since 1 January 2001, 00:00:00 UTC.

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "AssistantCore/JSONValue.h"

namespace tovik {

struct OAuthTokens {
  using Date = std::chrono::system_clock::time_point;

  std::string accessToken;
  std::optional<std::string> refreshToken;
  std::optional<Date> expiresAt;
  std::string clientID;
  std::optional<std::string> clientSecret;
  std::string tokenEndpoint;
  std::optional<std::string> resource;

  JSONValue toJSON() const;
  // Errors: not an object, or "accessToken", "clientID" or "tokenEndpoint" missing or not
  // text. Optional keys that are missing, null or of another kind read as absent.
  [[nodiscard]] static std::expected<OAuthTokens, JSONError> fromJSON(const JSONValue& json);

  // Seconds since 1 January 2001 and back.
  static double referenceSeconds(Date date);
  static Date fromReferenceSeconds(double seconds);

  bool operator==(const OAuthTokens&) const = default;
};

}  // namespace tovik
