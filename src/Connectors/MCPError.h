#pragma once
// MCPError: the one error of the service connections (sessions, transports, the hub).
// A plain value; two errors are equal when case and payload are equal.

#include <optional>
#include <string>

namespace tovik {

struct MCPError {
  enum class Code {
    unauthorized,  // access refused; `text` holds the service's challenge (may be empty)
    unreachable,   // cannot reach the service, or a failing HTTP status in `status`
    server,        // a JSON-RPC error reply; `text` is its message
    toolFailed,    // an action reported "isError"; `text` is the result's text
    badReply,      // no reply, or a reply that cannot be read; `text` may say why
    unknownTool,   // no connected service has the action
    cancelled,     // the caller's stop token was requested
  };

  Code code = Code::badReply;
  std::string text;           // challenge, message or result text, by case
  std::optional<int> status;  // only for `unreachable`

  static MCPError unauthorized(std::string challenge) { return {Code::unauthorized, std::move(challenge), {}}; }
  static MCPError unreachable(std::optional<int> status = std::nullopt) { return {Code::unreachable, {}, status}; }
  static MCPError server(std::string message) { return {Code::server, std::move(message), {}}; }
  static MCPError toolFailed(std::string text) { return {Code::toolFailed, std::move(text), {}}; }
  static MCPError badReply() { return {Code::badReply, {}, {}}; }
  static MCPError unknownTool() { return {Code::unknownTool, {}, {}}; }
  static MCPError cancelled() { return {Code::cancelled, {}, {}}; }

  // The sentence the model reads after "Error: ". Service texts are passed on as they are.
  std::string description() const;

  bool operator==(const MCPError&) const = default;
};

}  // namespace tovik
