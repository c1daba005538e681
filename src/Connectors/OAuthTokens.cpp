/*
 * Converts sign-in tokens to their stored JSON object and back, passing the expiry through a pair
 * of clock conversions; a missing required key fails the whole read, while an unusable optional
 * one is dropped.
 */
#include "Connectors/OAuthTokens.h"

#include <algorithm>
#include <cmath>

namespace tovik {

namespace {
constexpr double kReferenceEpoch = 978307200.0;  // 2001-01-01T00:00:00Z in Unix seconds
}

double OAuthTokens::referenceSeconds(Date date) {
  // Ticks finer than a microsecond are cut here, so an expiry carrying them compares unequal once
  // stored and read back.
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(date.time_since_epoch()).count();
  return static_cast<double>(micros) / 1e6 - kReferenceEpoch;
}

OAuthTokens::Date OAuthTokens::fromReferenceSeconds(double seconds) {
  // Stored text may hold any number; keep it within what the clock can represent.
  const double unix = std::clamp(seconds, -3e9, 3e9) + kReferenceEpoch;
  // Rounding recovers the exact microsecond when the double falls just short of it. The upper
  // bound, 3e9, becomes 3978307200 Unix seconds, about 3.98e18 nanoseconds, which still fits a
  // signed 64-bit count.
  return Date(std::chrono::duration_cast<Date::duration>(std::chrono::microseconds(std::llround(unix * 1e6))));
}

JSONValue OAuthTokens::toJSON() const {
  JSONValue json = JSONValue::object({{"accessToken", accessToken}, {"clientID", clientID}, {"tokenEndpoint", tokenEndpoint}});
  if (refreshToken) json.set("refreshToken", *refreshToken);
  if (expiresAt) json.set("expiresAt", referenceSeconds(*expiresAt));
  if (clientSecret) json.set("clientSecret", *clientSecret);
  if (resource) json.set("resource", *resource);
  return json;
}

std::expected<OAuthTokens, JSONError> OAuthTokens::fromJSON(const JSONValue& json) {
  if (!json.isObject()) return std::unexpected(JSONError{"OAuth tokens are not an object"});
  OAuthTokens tokens;
  auto required = [&](const char* key, std::string& field) {
    auto value = json.string(key);
    if (!value) return false;
    field = *value;
    return true;
  };
  // Stops at the first key that fails; the partly filled tokens are then discarded.
  if (!required("accessToken", tokens.accessToken) || !required("clientID", tokens.clientID) ||
      !required("tokenEndpoint", tokens.tokenEndpoint)) {
    return std::unexpected(JSONError{"OAuth tokens lack a required key"});
  }
  tokens.refreshToken = json.string("refreshToken");
  tokens.clientSecret = json.string("clientSecret");
  tokens.resource = json.string("resource");
  if (const JSONValue* expiry = json.get("expiresAt")) {
    if (auto seconds = expiry->doubleValue()) tokens.expiresAt = fromReferenceSeconds(*seconds);
  }
  return tokens;
}

}  // namespace tovik
