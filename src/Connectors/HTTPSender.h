#pragma once
// HTTPSender: the one-operation HTTP contract through which every exchange of the
// connections goes (MCP messages, OAuth discovery, registration and tokens).
// Implementations are thread-safe.

#include <expected>
#include <stop_token>

#include "Net/HTTPClient.h"

namespace tovik {

class HTTPSender {
 public:
  virtual ~HTTPSender() = default;
  // One exchange: the final response (a redirect is never followed: it is the response).
  // Errors: the exchange failed (`cancelled` when `stop` was requested).
  [[nodiscard]] virtual std::expected<net::HTTPResponse, net::NetError> send(const net::HTTPRequest& request,
                                                                             std::stop_token stop = {}) = 0;
};

}  // namespace tovik
