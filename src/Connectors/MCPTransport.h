#pragma once
// MCPTransport: the contract of a carrier of JSON-RPC messages to one service.
// Implementations are thread-safe: several requests of one session may be in flight.

#include <expected>
#include <functional>
#include <optional>
#include <stop_token>

#include "AssistantCore/JSONValue.h"
#include "Connectors/MCPError.h"

namespace tovik {

class MCPTransport {
 public:
  virtual ~MCPTransport() = default;

  // Delivers one message (always a JSON object). For a request (a message with "id") returns
  // the whole reply object answering that id; for a notification returns none once sent.
  // Errors: MCPError (unauthorized, unreachable, badReply, cancelled when `stop` is requested).
  [[nodiscard]] virtual std::expected<std::optional<JSONValue>, MCPError> send(const JSONValue& message,
                                                                               std::stop_token stop) = 0;
  // Ends the conversation and frees what the transport holds; returns promptly once `stop` is
  // requested (a server that never answers is then left to itself). Never fails.
  virtual void close(std::stop_token stop = {}) = 0;

  // Asks to be told once, on a thread of the transport's, when the transport ends by itself
  // (its server went away, or broke a bound and was ended), with the error later calls get;
  // never after `close`. Told at once when that already happened. A transport that holds no
  // lasting connection never tells, which is the default.
  virtual void setOnEnd(std::function<void(const MCPError&)> onEnd) { (void)onEnd; }
};

}  // namespace tovik
