/*
 * Turns a conversation into one chat-completions request and streams the answer back. body() sorts
 * the blocks of each message into text, tool calls, tool results and pictures, and reattaches the
 * extra data that the stream parser stored beside earlier tool calls. send() and checkConnection()
 * both ask headers() for the key anew and build their address from the same trimmed base. Each
 * step gets its own parser, so concurrent steps share no reading state.
 */
#include "OpenAICompatibleBrain.h"

#include <map>

#include "Brains/BrainSupport.h"
#include "Brains/OpenAIStreamParser.h"

namespace tovik {

namespace {

// Removes every slash at the end, so "base//" becomes "base"; a string of slashes alone becomes
// empty.
std::string withoutTrailingSlashes(std::string url) {
  while (url.ends_with('/')) url.pop_back();
  return url;
}

// "extra_content" of this back end's provider blocks in a message, by tool call id.
std::map<std::string, JSONValue> extrasByCallID(const Message& message) {
  // Blocks of another provider, or without a call id or extra content, are passed over. If two
  // blocks name the same call, the later one wins.
  std::map<std::string, JSONValue> extras;
  for (const ContentBlock& block : message.content) {
    const JSONValue* value = block.providerDataValue();
    if (!value || !value->isObject()) continue;
    if (value->string("provider") != "openai") continue;
    auto callID = value->string("tool_call_id");
    const JSONValue* extra = value->get("extra_content");
    if (callID && extra) extras[*callID] = *extra;
  }
  return extras;
}

}  // namespace

OpenAICompatibleBrain::OpenAICompatibleBrain(std::string baseURL, KeyFunction apiKey,
                                             std::shared_ptr<HTTPTransport> transport)
    : m_baseURL(withoutTrailingSlashes(std::move(baseURL))),
      m_apiKey(std::move(apiKey)),
      m_transport(std::move(transport)) {}

std::vector<std::pair<std::string, std::string>> OpenAICompatibleBrain::headers() const {
  auto key = m_apiKey ? m_apiKey() : std::nullopt;
  // No key means no Authorization header at all, rather than one with an empty token.
  if (!key || key->empty()) return {};
  return {{"Authorization", "Bearer " + *key}};
}

JSONValue OpenAICompatibleBrain::body(const BrainRequest& request) {
  JSONValue messages = JSONValue::array();
  if (!request.system.empty()) messages.push(JSONValue::object({{"role", "system"}, {"content", request.system}}));

  for (const Message& message : request.messages) {
    // Collected before the blocks are walked, so an extra is found wherever its block stands in
    // the message.
    auto extras = extrasByCallID(message);
    std::string text;
    JSONValue toolCalls = JSONValue::array();
    std::vector<JSONValue> toolResults;
    std::vector<JSONValue> pictures;
    for (const ContentBlock& block : message.content) {
      switch (block.kind()) {
        case ContentBlock::Kind::text:
          text += *block.textValue();
          break;
        case ContentBlock::Kind::context:
          if (!block.textValue()->empty()) text += *block.textValue() + "\n\n";
          break;
        case ContentBlock::Kind::toolCall: {
          const ToolCall& call = *block.toolCallValue();
          // This protocol carries the arguments as JSON text inside a string: an object {"a":1} is
          // sent as the string "{\"a\":1}". The id must match the tool_call_id of the result entry
          // that answers the call.
          JSONValue entry = JSONValue::object({
              {"id", call.id},
              {"type", "function"},
              {"function", JSONValue::object({{"name", call.name}, {"arguments", call.arguments.serialized()}})},
          });
          // Extras are returned on the call they came with, under the same key the parser took
          // them from.
          if (auto extra = extras.find(call.id); extra != extras.end()) entry.set("extra_content", extra->second);
          toolCalls.push(std::move(entry));
          break;
        }
        case ContentBlock::Kind::toolResult: {
          const ToolResult& result = *block.toolResultValue();
          toolResults.push_back(
              JSONValue::object({{"role", "tool"}, {"tool_call_id", result.callID}, {"content", result.output}}));
          break;
        }
        // Nothing to add here: extrasByCallID() has already picked up the blocks that matter.
        case ContentBlock::Kind::providerData:
          break;
        case ContentBlock::Kind::attachment: {
          const Attachment& attachment = *block.attachmentValue();
          if (attachment.kind != Attachment::Kind::image) {
            text += attachment.asText() + "\n\n";
          } else if (auto data = attachment.base64()) {
            // The picture travels inside the request as a data URL; for media type image/png it
            // begins "data:image/png;base64,".
            std::string url = "data:" + attachment.mediaType + ";base64," + *data;
            pictures.push_back(JSONValue::object(
                {{"type", "image_url"}, {"image_url", JSONValue::object({{"url", std::move(url)}})}}));
          } else {
            text += attachment.missingNote() + "\n\n";
          }
          break;
        }
      }
    }
    // The protocol expects tool entries right after the assistant entry whose calls they answer,
    // so they go out before any user text of the same message.
    for (JSONValue& result : toolResults) messages.push(std::move(result));

    if (message.role == Message::Role::user) {
      // With pictures the content must be a list of parts, text first; without them it is a plain
      // string. A message with neither adds no user entry, as when it held only tool results.
      if (!pictures.empty()) {
        JSONValue parts = JSONValue::array();
        if (!text.empty()) parts.push(JSONValue::object({{"type", "text"}, {"text", text}}));
        for (JSONValue& picture : pictures) parts.push(std::move(picture));
        messages.push(JSONValue::object({{"role", "user"}, {"content", std::move(parts)}}));
      } else if (!text.empty()) {
        messages.push(JSONValue::object({{"role", "user"}, {"content", text}}));
      }
    } else {
      bool hasCalls = !toolCalls.arrayValue()->empty();
      if (text.empty() && !hasCalls) continue;
      // An assistant entry with calls but no text gets a null content instead of an empty string.
      JSONValue entry = JSONValue::object({{"role", "assistant"}, {"content", text.empty() ? JSONValue() : JSONValue(text)}});
      if (hasCalls) entry.set("tool_calls", std::move(toolCalls));
      messages.push(std::move(entry));
    }
  }

  JSONValue body = JSONValue::object({{"model", request.model}, {"stream", true}, {"messages", std::move(messages)}});
  if (!request.tools.empty()) body.set("tools", brains::functionTools(request.tools));
  return body;
}

std::shared_ptr<BrainStream> OpenAICompatibleBrain::send(const BrainRequest& request, std::stop_token stop) {
  auto httpRequest = brains::jsonRequest(brains::appendingPathComponent(m_baseURL, "chat/completions"), body(request),
                                         headers());
  std::string model = request.model;
  return brains::streamEvents(
      m_transport, std::move(httpRequest), std::make_unique<OpenAIStreamParser>(),
      [model](int status, const std::string& body) { return brains::statusError(status, body, model, false); },
      std::move(stop));
}

std::expected<std::vector<std::string>, BrainError> OpenAICompatibleBrain::checkConnection(std::stop_token stop) {
  auto request = brains::jsonRequest(brains::appendingPathComponent(m_baseURL, "models"), std::nullopt, headers());
  return brains::listModels(*m_transport, request, "data", "id", std::move(stop));
}

}  // namespace tovik
