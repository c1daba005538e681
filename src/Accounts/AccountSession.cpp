/*
 * Turns a session into JSON text and back. Both directions use the same keys and the same epoch
 * offset, so a change to one must be matched in the other. Reading builds a local session and
 * hands it out only when every key was found.
 */
#include "AccountSession.h"

#include <algorithm>

#include "AssistantCore/JSONValue.h"

namespace tovik {

namespace {
// Seconds between 1970-01-01 and 2001-01-01, the epoch the stored form counts from.
constexpr double kReferenceEpoch = 978307200.0;
// In seconds. A clock counting 64-bit nanoseconds ends near 9.22e9 seconds, and casting a larger
// double to it would be undefined.
constexpr double kClockReach = 8e9;
}

std::string AccountSession::json() const {
  double unix = std::chrono::duration<double>(expires.time_since_epoch()).count();
  // An expiry at Unix time 978307260 is written as 60; an earlier one than 2001 comes out
  // negative.
  return JSONValue::object({{"userID", userID},
                            {"email", email},
                            {"accessToken", accessToken},
                            {"refreshToken", refreshToken},
                            {"expires", unix - kReferenceEpoch}})
      .serialized();
}

std::optional<AccountSession> AccountSession::fromJSON(std::string_view text) {
  auto json = JSONValue::parse(text);
  if (!json || !json->isObject()) return std::nullopt;
  AccountSession s;
  for (auto [key, field] : {std::pair{"userID", &s.userID},
                            {"email", &s.email},
                            {"accessToken", &s.accessToken},
                            {"refreshToken", &s.refreshToken}}) {
    auto v = json->string(key);
    if (!v) return std::nullopt;
    *field = *v;
  }
  auto* expires = json->get("expires");
  if (!expires || !expires->doubleValue()) return std::nullopt;
  // Any number is read, but kept within the clock's range (about 250 years around 1970).
  const double seconds = std::clamp(*expires->doubleValue() + kReferenceEpoch, -kClockReach, kClockReach);
  s.expires = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::duration<double>(seconds)));
  return s;
}

}  // namespace tovik
