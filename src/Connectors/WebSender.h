#pragma once
// WebSender: the HTTPSender over the project's HTTP client. Keeps no cookies and writes
// nothing to disk; declines every redirect, so the redirect response is the result.
// Thread-safe.

#include "Connectors/HTTPSender.h"

namespace tovik {

class WebSender final : public HTTPSender {
 public:
  // The largest body accepted; a larger one fails the exchange.
  static constexpr uint64_t kMaxBodyBytes = 64ull << 20;

  [[nodiscard]] std::expected<net::HTTPResponse, net::NetError> send(const net::HTTPRequest& request,
                                                                     std::stop_token stop = {}) override;

 private:
  net::HTTPClient m_client;
};

}  // namespace tovik
