#pragma once
// HTTPTransport: the Model Context Protocol's streamable HTTP transport, client side.
// Each JSON-RPC message is posted to the server's one endpoint; a reply is read either as
// a JSON body or out of a server-sent event stream. Learns the session id and protocol
// version from the server and sends them on every later message.
//
// Thread-safe: one lock guards the session id and protocol version; it is never held
// across an exchange, so several requests may be in flight at once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Connectors/HTTPSender.h"
#include "Connectors/MCPTransport.h"

namespace tovik {

// Its own symbol names: the model clients' HTTPTransport (Brains) shares the short name, and
// both are linked into the app.
inline namespace mcp {

class HTTPTransport final : public MCPTransport {
 public:
  // Gives the whole "Authorization" value, or none; called once for every request.
  using Authorization = std::function<std::expected<std::optional<std::string>, MCPError>(std::stop_token)>;

  struct Options {
    // Limit of each exchange, from its start to its last byte; a stop ends it at once.
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};
    // Limit of the closing DELETE: its outcome is ignored, and closing may stand between the
    // user and the next change or the end of the program.
    std::chrono::milliseconds closeTimeout{std::chrono::seconds(5)};
  };

  HTTPTransport(std::string address, std::shared_ptr<HTTPSender> http, Authorization authorization);
  HTTPTransport(std::string address, std::shared_ptr<HTTPSender> http, Authorization authorization, Options options);

  // Posts the message. Returns the reply for a request, none for a notification.
  // Errors: the authorization's own error; unauthorized (401/403, with the
  // "WWW-Authenticate" text); unreachable (exchange failed, or another failing status);
  // badReply (body not JSON, no reply in the event stream, or an answer over
  // kMaxAnswerBytes, an event stream's notifications included, read as it arrives); cancelled.
  [[nodiscard]] std::expected<std::optional<JSONValue>, MCPError> send(const JSONValue& message,
                                                                       std::stop_token stop) override;
  // Ends the server's session (a DELETE, within Options::closeTimeout or until `stop`) when
  // one was opened; ignores every failure.
  void close(std::stop_token stop = {}) override;

  // The reply to request `id` in an event-stream body, or none.
  static std::optional<JSONValue> reply(const JSONValue& id, std::string_view events);

  std::optional<std::string> sessionID() const;
  std::optional<std::string> protocolVersion() const;

 private:
  const std::string m_address;
  const std::shared_ptr<HTTPSender> m_http;
  const Authorization m_authorization;
  const Options m_options;

  mutable std::mutex m_lock;
  // Guarded by m_lock:
  std::optional<std::string> m_sessionID;
  std::optional<std::string> m_protocolVersion;
};

}  // namespace mcp

}  // namespace tovik
