#pragma once
// MCPTransport: the contract of a carrier of JSON-RPC messages to one service.
// Implementations are thread-safe: several requests of one session may be in flight.

#include <expected>
#include <functional>
#include <optional>
#include <cstddef>
#include <stop_token>
#include <string_view>

#include "AssistantCore/JSONValue.h"
#include "Connectors/MCPError.h"

namespace tovik {

class MCPTransport {
 public:
  // Most bytes of one answer, over HTTP and from a local command alike: the model reads at
  // most a few hundred KB of a result, so more only costs memory.
  static constexpr size_t kMaxAnswerBytes = 4u << 20;
  // What a call says of an answer past that bound.
  static constexpr std::string_view kTooMuch = "The server sent more than can be read.";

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
