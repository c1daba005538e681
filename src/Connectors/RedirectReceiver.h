#pragma once
// RedirectReceiver: the contract through which the browser sign-in learns where the
// service sends the browser back, and waits for that redirect.

#include <expected>
#include <functional>
#include <map>
#include <stop_token>
#include <string>

#include "Connectors/OAuthError.h"

namespace tovik {

class RedirectReceiver {
 public:
  using Query = std::map<std::string, std::string>;
  using Opener = std::function<void(const std::string& url)>;
  // Given the query of the accepted redirect while the browser waits for its page; answers
  // the page's title, so the page tells what came of the sign-in (the code exchanged or
  // refused) rather than guessing before it is known.
  using Answer = std::function<std::string(const Query& query)>;

  virtual ~RedirectReceiver() = default;

  // The address the service must send the browser back to; the same on every read.
  virtual std::string redirectURI() const = 0;
  // Listens, has `open` show `url` (it must return promptly), and returns the query of the
  // first acceptable redirect, after `answer` (when given) has said what the browser's page
  // says. Errors: portBusy, cancelled (no redirect in time), stopped.
  [[nodiscard]] virtual std::expected<Query, OAuthError> waitForRedirect(const std::string& url, const Opener& open,
                                                                         std::stop_token stop = {},
                                                                         const Answer& answer = {}) = 0;
};

}  // namespace tovik
