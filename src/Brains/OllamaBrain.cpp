/*
 * Turns a conversation into one Ollama chat request and streams the answer back. body() sorts the
 * blocks of each message into text, tool calls, tool results and images, then writes them out as
 * separate chat entries. send() posts that body and gives every step its own parser, so no reading
 * state is shared between steps. checkConnection() goes through the same transport and base
 * address.
 */
#include "OllamaBrain.h"

#include <map>

#include "Brains/BrainSupport.h"
#include "Brains/OllamaStreamParser.h"

namespace tovik {

OllamaBrain::OllamaBrain(std::string baseURL, std::shared_ptr<HTTPTransport> transport)
    : m_baseURL(std::move(baseURL)), m_transport(std::move(transport)) {}

JSONValue OllamaBrain::body(const BrainRequest& request) {
  JSONValue messages = JSONValue::array();
  if (!request.system.empty()) messages.push(JSONValue::object({{"role", "system"}, {"content", request.system}}));

  // Tool names by call id, over the whole request; a later call with the same id wins.
  std::map<std::string, std::string> toolNames;
  for (const Message& message : request.messages) {
    std::string text;
    JSONValue toolCalls = JSONValue::array();
    std::vector<JSONValue> toolResults;
    JSONValue images = JSONValue::array();
    for (const ContentBlock& block : message.content) {
      switch (block.kind()) {
        case ContentBlock::Kind::text:
          text += *block.textValue();
          break;
        case ContentBlock::Kind::context:
          // The blank line keeps context apart from what follows: context "A" and then text "B"
          // give "A\n\nB".
          if (!block.textValue()->empty()) text += *block.textValue() + "\n\n";
          break;
        case ContentBlock::Kind::toolCall: {
          const ToolCall& call = *block.toolCallValue();
          toolNames[call.id] = call.name;
          // The arguments go out as a JSON value, not as text, and the call id is left out; a
          // result refers to its call by tool name instead.
          toolCalls.push(JSONValue::object(
              {{"function", JSONValue::object({{"name", call.name}, {"arguments", call.arguments}})}}));
          break;
        }
        case ContentBlock::Kind::toolResult: {
          const ToolResult& result = *block.toolResultValue();
          // Messages are walked in order, so only a call seen earlier can supply the name. A
          // result whose call is not in the request goes out with an empty tool_name.
          auto name = toolNames.find(result.callID);
          toolResults.push_back(JSONValue::object({
              {"role", "tool"},
              {"content", result.output},
              {"tool_name", name != toolNames.end() ? name->second : std::string()},
          }));
          break;
        }
        case ContentBlock::Kind::providerData:
          break;
        case ContentBlock::Kind::attachment: {
          const Attachment& attachment = *block.attachmentValue();
          if (attachment.kind != Attachment::Kind::image) {
            text += attachment.asText() + "\n\n";
          } else if (auto data = attachment.base64()) {
            images.push(std::move(*data));
          } else {
            // A picture whose data can't be had leaves a note in the text, so that the model still
            // learns of it.
            text += attachment.missingNote() + "\n\n";
          }
          break;
        }
      }
    }
    // Results go before the message's own text, so they directly follow the assistant entry that
    // made the calls. A user message with two results and a text becomes three entries: tool,
    // tool, user.
    for (JSONValue& result : toolResults) messages.push(std::move(result));

    if (message.role == Message::Role::user) {
      bool hasImages = !images.arrayValue()->empty();
      // A message that held only tool results is complete by now; going on would add an empty user
      // entry.
      if (text.empty() && !hasImages) continue;
      JSONValue entry = JSONValue::object({{"role", "user"}, {"content", text}});
      if (hasImages) entry.set("images", std::move(images));
      messages.push(std::move(entry));
    } else {
      bool hasCalls = !toolCalls.arrayValue()->empty();
      if (text.empty() && !hasCalls) continue;
      JSONValue entry = JSONValue::object({{"role", "assistant"}, {"content", text}});
      if (hasCalls) entry.set("tool_calls", std::move(toolCalls));
      messages.push(std::move(entry));
    }
  }

  JSONValue body = JSONValue::object({{"model", request.model}, {"stream", true}, {"messages", std::move(messages)}});
  if (!request.tools.empty()) body.set("tools", brains::functionTools(request.tools));
  return body;
}

std::shared_ptr<BrainStream> OllamaBrain::send(const BrainRequest& request, std::stop_token stop) {
  auto httpRequest = brains::jsonRequest(brains::appendingPathComponent(m_baseURL, "api/chat"), body(request));
  // The callback below captures its own copy of the name, so it does not depend on the lifetime of
  // `request`.
  std::string model = request.model;
  return brains::streamEvents(
      m_transport, std::move(httpRequest), std::make_unique<OllamaStreamParser>(),
      [model](int status, const std::string& body) { return brains::statusError(status, body, model, true); },
      std::move(stop));
}

std::expected<std::vector<std::string>, BrainError> OllamaBrain::checkConnection(std::stop_token stop) {
  auto request = brains::jsonRequest(brains::appendingPathComponent(m_baseURL, "api/tags"), std::nullopt);
  return brains::listModels(*m_transport, request, "models", "name", std::move(stop));
}

}  // namespace tovik
