#pragma once
// LoopbackReceiver: the sign-in's redirect address on this machine. For one sign-in it
// listens on 127.0.0.1 and ::1 at its port for one GET of "/callback", answers the browser
// with a short page and returns the query. Any local program can reach the port, so when the
// opened address carries a state only a redirect with that state is taken; another is refused
// with a short page of its own and the wait goes on. Holds no state between calls; each wait makes
// its own listeners on the calling thread, so waits may follow one another freely.
// Thread-safe: waits run on the calling thread; a stop request may come from any thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Connectors/RedirectReceiver.h"

namespace tovik {

class LoopbackReceiver final : public RedirectReceiver {
 public:
  static constexpr uint16_t kPort = 47823;
  static constexpr const char* kPath = "/callback";

  // `timeout` is how long a wait lasts without an acceptable redirect.
  explicit LoopbackReceiver(uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(300));

  uint16_t port() const { return m_port; }
  std::chrono::milliseconds timeout() const { return m_timeout; }
  // "http://localhost:<port>/callback"
  std::string redirectURI() const override;
  // Errors: portBusy when 127.0.0.1 cannot be bound within kBindWait (a sign-in of ours that
  // was just stopped lets go of it meanwhile; the browser is not opened), cancelled after the
  // time limit, stopped when `stop` is requested. Once a redirect is accepted the time limit
  // no longer runs: `answer` has its own.
  [[nodiscard]] std::expected<Query, OAuthError> waitForRedirect(const std::string& url, const Opener& open,
                                                                 std::stop_token stop = {},
                                                                 const Answer& answer = {}) override;

  static constexpr std::chrono::milliseconds kBindWait{2000};
  // Any local program may connect to the port: at most kHeld connections wait for their
  // request at once (a new one lets the oldest go), each has kRequestTime to send its request
  // line and headers, and at most kRequestLimit bytes of it are read.
  static constexpr size_t kHeld = 16;
  static constexpr std::chrono::seconds kRequestTime{5};
  static constexpr size_t kRequestLimit = 64 * 1024;
  // Page titles.
  static constexpr const char* kSignedIn = "You're signed in";
  static constexpr const char* kNotFinished = "Sign-in was not finished";
  // Said to a redirect that is not the one this sign-in waits for.
  static constexpr const char* kNotThisSignIn = "This is not the sign-in Tovik is waiting for. You can close this tab.";

  // The query of an acceptable request ("GET /callback..."), or none.
  static std::optional<Query> query(std::string_view request);
  // The items of a query string, percent-decoded (a repeated name gives its last value), or none
  // when one cannot be decoded.
  static std::optional<Query> items(std::string_view query);
  // The whole HTTP response shown to the browser.
  static std::string page(std::string_view title);
  // The whole HTTP response to a redirect with another state: kNotThisSignIn as plain text.
  static std::string refusal();

 private:
  const uint16_t m_port;
  const std::chrono::milliseconds m_timeout;
};

}  // namespace tovik
