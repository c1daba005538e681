#pragma once
// MCPSession: the client side of one Model Context Protocol conversation over an
// MCPTransport: the handshake, the paged list of actions, action calls turned into one text
// for the model, and closing. Thread-safe: request ids come from one atomic counter, and
// several requests may be in flight at once (the transport pairs replies with requests).
// Sets no time limit of its own; every wait lasts as long as the transport allows.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "AssistantCore/JSONValue.h"
#include "Connectors/MCPError.h"
#include "Connectors/MCPTool.h"
#include "Connectors/MCPTransport.h"

namespace tovik {

class MCPSession {
 public:
  static constexpr const char* kProtocolVersion = "2025-06-18";
  static constexpr int kMaxListPages = 20;
  static constexpr size_t kMaxResultCharacters = 40000;

  explicit MCPSession(std::unique_ptr<MCPTransport> transport);

  // "initialize", "notifications/initialized", then "tools/list" page by page (at most 20
  // pages). Returns the actions in the service's order. Errors: those of the transport, and
  // server / badReply for error or empty replies. Call once, before any `call`.
  [[nodiscard]] std::expected<std::vector<MCPTool>, MCPError> start(std::stop_token stop = {});

  // Runs one action and returns the text for the model (texts, then notes; structured content
  // when there is no text; cut to 40,000 characters). Errors: toolFailed when the result says
  // "isError", plus the errors of `start`.
  [[nodiscard]] std::expected<std::string, MCPError> call(const std::string& name, const JSONValue& arguments,
                                                          std::stop_token stop = {});

  // Closes the transport, promptly once `stop` is requested. The session is not used afterwards.
  void close(std::stop_token stop = {});

  // Told once when the transport ends by itself (MCPTransport::setOnEnd).
  void setOnEnd(std::function<void(const MCPError&)> onEnd);

  // The text of one "tools/call" result (public for tests of the result rules).
  static std::expected<std::string, MCPError> resultText(const JSONValue& result);

 private:
  std::expected<JSONValue, MCPError> request(const std::string& method, std::optional<JSONValue> params,
                                             std::stop_token stop);

  const std::unique_ptr<MCPTransport> m_transport;
  std::atomic<int64_t> m_nextID{0};
};

}  // namespace tovik
