#pragma once
// MCPResponder: the Model Context Protocol side of the loopback tool server. Turns one
// JSON-RPC request body into the answer the HTTP side writes. The server never runs a tool:
// a tool call names the model's tool-use id and waits for the app's own result. Pure,
// thread-safe.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AssistantCore/Message.h"

namespace tovik {

struct MCPReply {
  enum class Kind {
    json,      // 200 with `text` as body
    call,      // an event stream that waits for the result of `toolUseID`
    rejected,  // `status` without a body
    accepted,  // 202 without a body
  };
  Kind kind = Kind::json;
  std::string text;
  JSONValue id;
  std::string toolUseID;
  int status = 0;

  static MCPReply json(std::string text) { return {Kind::json, std::move(text), {}, {}, 0}; }
  static MCPReply call(JSONValue id, std::string toolUseID) { return {Kind::call, {}, std::move(id), std::move(toolUseID), 0}; }
  static MCPReply rejected(int status) { return {Kind::rejected, {}, {}, {}, status}; }
  static MCPReply accepted() { return {Kind::accepted, {}, {}, {}, 0}; }
  bool operator==(const MCPReply&) const = default;
};

namespace MCPResponder {

inline constexpr std::string_view defaultProtocolVersion = "2025-06-18";
inline constexpr std::string_view outsideConversation = "This tool can only be used from a Tovik conversation.";
inline constexpr std::string_view cancelledCall = "The tool call was cancelled.";

MCPReply reply(std::string_view body, const std::vector<ToolDefinition>& tools);
// The JSON-RPC text of a finished tool call; without a result, the cancelled text.
std::string callResult(const JSONValue& id, const std::optional<ToolResult>& result);

}  // namespace MCPResponder

}  // namespace tovik
