#pragma once
// HTTPClientTransport: the real HTTPTransport, on the project's libcurl client. It adds
// nothing of its own to a request. A streamed body is read on a thread of its own into a
// bounded line buffer (the socket is not read while it is full); dropping the LineStream
// stops that thread's download. The request's time-out is an idle limit (connecting, and
// every wait for data); its deadline bounds the whole exchange and maxBodyBytes its body.
// Failures map to BrainError: a host that cannot be resolved or connected to is unreachable
// (naming host and port), a stop is a cancellation, a body past its limit a bad response,
// a time limit passed is a timed-out transient failure, and everything else (lost
// connections, TLS) is transient with no status.
// Stateless and thread-safe.

#include "Brains/HTTPTransport.h"
#include "Net/HTTPClient.h"

namespace tovik {

class HTTPClientTransport final : public HTTPTransport {
 public:
  HTTPClientTransport() = default;

  [[nodiscard]] std::expected<StreamedResponse, TransportError> stream(TransportRequest request,
                                                                       std::stop_token stop = {}) override;
  [[nodiscard]] std::expected<DataResponse, TransportError> data(const TransportRequest& request,
                                                                 std::stop_token stop = {}) override;

  // The failure a network error stands for, for a request to `url`.
  static TransportError mapped(const net::NetError& error, std::string_view url);

 private:
  const net::HTTPClient m_client{};
};

}  // namespace tovik
