/*
 * Answers one JSON-RPC message through a chain of checks. A body that can't be parsed or has no
 * method is rejected, a message without an id is merely accepted, and the rest is matched on the
 * method name. A tools/call that carries a tool-use id is not answered here: reply() returns both
 * ids, and callResult() can later format the outcome under the same request id.
 */
#include "Brains/MCPResponder.h"

#include "AssistantCore/Text.h"

namespace tovik::MCPResponder {

namespace {

std::string result(const JSONValue& id, JSONValue value) {
  return JSONValue::object({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(value)}}).serialized();
}

std::string methodNotFound(const JSONValue& id) {
  return JSONValue::object({{"jsonrpc", "2.0"},
                            {"id", id},
                            {"error", JSONValue::object({{"code", -32601}, {"message", "Method not found"}})}})
      .serialized();
}

}  // namespace

MCPReply reply(std::string_view body, const std::vector<ToolDefinition>& tools) {
  auto message = JSONValue::parse(text::validUTF8(body));
  if (!message) return MCPReply::rejected(400);
  const std::optional<std::string> method = message->string("method");
  if (!method) return MCPReply::rejected(400);
  const JSONValue* id = message->get("id");
  // JSON-RPC notifications carry no id and must get no response object, so this check stands
  // before the method is looked at; even an unknown method is accepted here.
  if (!id || id->isNull()) return MCPReply::accepted();
  const JSONValue* params = message->get("params");

  if (*method == "initialize") {
    // The version the client asked for is echoed; the default steps in when params, the field or a
    // string value is absent.
    const std::string* asked = params ? (params->get("protocolVersion") ? params->get("protocolVersion")->stringValue() : nullptr) : nullptr;
    return MCPReply::json(result(
        *id, JSONValue::object({{"protocolVersion", asked ? *asked : std::string(defaultProtocolVersion)},
                                {"capabilities", JSONValue::object({{"tools", JSONValue::object()}})},
                                {"serverInfo", JSONValue::object({{"name", "tovik"}, {"version", "1"}})}})));
  }
  if (*method == "ping") return MCPReply::json(result(*id, JSONValue::object()));
  if (*method == "tools/list") {
    JSONValue list = JSONValue::array();
    for (const auto& tool : tools) {
      list.push(JSONValue::object(
          {{"name", tool.name}, {"description", tool.description}, {"inputSchema", tool.inputSchema}}));
    }
    return MCPReply::json(result(*id, JSONValue::object({{"tools", std::move(list)}})));
  }
  if (*method == "tools/call") {
    const JSONValue* meta = params ? params->get("_meta") : nullptr;
    const JSONValue* useID = meta ? meta->get("claudecode/toolUseId") : nullptr;
    // Without a tool-use id there is nothing to wait for, so the call is answered at once with an
    // error result, not a JSON-RPC error.
    if (useID && useID->stringValue()) return MCPReply::call(*id, *useID->stringValue());
    return MCPReply::json(callResult(*id, ToolResult{"", std::string(outsideConversation), true}));
  }
  return MCPReply::json(methodNotFound(*id));
}

std::string callResult(const JSONValue& id, const std::optional<ToolResult>& toolResult) {
  // A missing result counts as an error, while a present one with empty output keeps its empty
  // text and its own flag.
  const std::string text = toolResult ? toolResult->output : std::string(cancelledCall);
  const bool isError = toolResult ? toolResult->isError : true;
  return result(id, JSONValue::object({{"content", JSONValue::array({JSONValue::object({{"type", "text"}, {"text", text}})})},
                                       {"isError", isError}}));
}

}  // namespace tovik::MCPResponder
