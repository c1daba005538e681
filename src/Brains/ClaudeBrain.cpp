/*
 * Sends a conversation to the Claude messages service and streams the reply back, and lists the
 * service's models as a connection check. send() works on its own thread: it fetches the key,
 * turns the request into JSON through requestBody and wireBlock, and hands a 200 reply to a
 * ClaudeStreamParser by way of pumpLines. A 400 about a thinking signature leads to one more try
 * without provider data; other bad statuses become errors through statusError. checkConnection()
 * needs the same key but runs on the caller's thread.
 */
#include "ClaudeBrain.h"

#include <algorithm>

#include "Brains/BrainSupport.h"
#include "Brains/ClaudeStreamParser.h"

namespace tovik {

namespace {

constexpr std::string_view kAPIVersion = "2023-06-01";
constexpr std::string_view kFallbackBeta = "server-side-fallback-2026-07-01";
constexpr int64_t kMaxTokens = 64000;

JSONValue textBlock(const std::string& text) { return JSONValue::object({{"type", "text"}, {"text", text}}); }

// Images and whole PDFs travel as base64 data; any other attachment is turned into text. When the
// data can't be had, a text note takes its place, so the message still mentions the attachment.
JSONValue attachmentBlock(const Attachment& attachment) {
  if (attachment.kind != Attachment::Kind::image && !attachment.isWholePDF()) return textBlock(attachment.asText());
  auto data = attachment.base64();
  if (!data) return textBlock(attachment.missingNote());
  JSONValue source = JSONValue::object({{"type", "base64"}, {"media_type", attachment.mediaType}, {"data", std::move(*data)}});
  if (attachment.kind == Attachment::Kind::image) return JSONValue::object({{"type", "image"}, {"source", std::move(source)}});
  return JSONValue::object({{"type", "document"}, {"source", std::move(source)}, {"title", attachment.name}});
}

// The block a content block becomes, or none when it is left out.
std::optional<JSONValue> wireBlock(const ContentBlock& block, bool keepProviderData) {
  switch (block.kind()) {
    case ContentBlock::Kind::text:
    case ContentBlock::Kind::context: {
      const std::string& text = *block.textValue();
      // Leaving the block out here can leave a message without content, which requestBody then
      // skips.
      if (text.empty()) return std::nullopt;
      return textBlock(text);
    }
    case ContentBlock::Kind::toolCall: {
      const ToolCall& call = *block.toolCallValue();
      return JSONValue::object({{"type", "tool_use"}, {"id", call.id}, {"name", call.name}, {"input", call.arguments}});
    }
    case ContentBlock::Kind::toolResult: {
      const ToolResult& result = *block.toolResultValue();
      return JSONValue::object({{"type", "tool_result"},
                                {"tool_use_id", result.callID},
                                {"content", result.output},
                                {"is_error", result.isError}});
    }
    case ContentBlock::Kind::providerData: {
      const JSONValue& value = *block.providerDataValue();
      // A block kept for another back end.
      if (value.isObject() && value.get("provider")) return std::nullopt;
      // False only on the second try, after the service has refused a thinking block it was given
      // back.
      if (!keepProviderData) return std::nullopt;
      return value;
    }
    case ContentBlock::Kind::attachment:
      return attachmentBlock(*block.attachmentValue());
  }
  return std::nullopt;
}

// Builds the whole body anew on each call, so the second try differs from the first only in the
// provider data it leaves out.
JSONValue requestBody(const BrainRequest& request, bool keepProviderData) {
  JSONValue messages = JSONValue::array();
  for (const Message& message : request.messages) {
    JSONValue content = JSONValue::array();
    for (const ContentBlock& block : message.content) {
      if (auto wire = wireBlock(block, keepProviderData)) content.push(std::move(*wire));
    }
    // A message can lose all its blocks, for example one that holds only provider data on the
    // second try. It is dropped whole instead of being sent with an empty content array.
    if (content.arrayValue()->empty()) continue;
    messages.push(JSONValue::object({{"role", std::string(Message::roleText(message.role))}, {"content", std::move(content)}}));
  }
  JSONValue body = JSONValue::object({
      {"model", request.model},
      {"max_tokens", kMaxTokens},
      {"stream", true},
      {"cache_control", JSONValue::object({{"type", "ephemeral"}})},
      {"messages", std::move(messages)},
  });
  // The system text and the tools are set only when there are some, so the body never carries an
  // empty member for them.
  if (!request.system.empty()) body.set("system", request.system);
  if (!request.tools.empty()) {
    JSONValue tools = JSONValue::array();
    for (const ToolDefinition& tool : request.tools) {
      tools.push(JSONValue::object(
          {{"name", tool.name}, {"description", tool.description}, {"input_schema", tool.inputSchema}}));
    }
    body.set("tools", std::move(tools));
  }
  // Goes together with the beta header that send() adds; both ask isFallbackModel, so one is not
  // sent without the other.
  if (ClaudeBrain::isFallbackModel(request.model)) body.set("fallbacks", "default");
  return body;
}

// An unset function, no key and an empty key all count as no key, so callers have a single case to
// report and no request goes out without one.
std::optional<std::string> usableKey(const ClaudeBrain::KeyFunction& apiKey) {
  auto key = apiKey ? apiKey() : std::nullopt;
  if (!key || key->empty()) return std::nullopt;
  return key;
}

}  // namespace

ClaudeBrain::ClaudeBrain(KeyFunction apiKey, std::shared_ptr<HTTPTransport> transport, std::string baseURL)
    : m_apiKey(std::move(apiKey)), m_transport(std::move(transport)), m_baseURL(std::move(baseURL)) {}

JSONValue ClaudeBrain::block(const Attachment& attachment) { return attachmentBlock(attachment); }

// Matches the full name exactly; a longer name that merely begins with a listed one doesn't count.
bool ClaudeBrain::isFallbackModel(std::string_view model) {
  return std::find(fallbackModels.begin(), fallbackModels.end(), model) != fallbackModels.end();
}

std::shared_ptr<BrainStream> ClaudeBrain::send(const BrainRequest& request, std::stop_token stop) {
  // The request is captured by copy, because send() returns at once and the caller's object may be
  // gone before the thread reads it. The key is asked for on that thread, anew for each send.
  return brains::startBrainTask(std::move(stop), [apiKey = m_apiKey, transport = m_transport, baseURL = m_baseURL,
                                                  request](BrainStream& events, std::stop_token token) {
    auto key = usableKey(apiKey);
    if (!key) return events.fail(BrainError::missingAPIKey("Claude"));
    brains::Headers headers = {{"x-api-key", *key}, {"anthropic-version", std::string(kAPIVersion)}};
    if (isFallbackModel(request.model)) headers.emplace_back("anthropic-beta", std::string(kFallbackBeta));
    std::string url = brains::appendingPathComponent(baseURL, "v1/messages");

    auto response = transport->stream(brains::jsonRequest(url, requestBody(request, true), headers), token);
    if (!response) return brains::endWith(events, response.error());
    // The body must be read before deciding, as only its text tells a refused thinking block from
    // other bad requests. collectAll also stops the first download before a second one replaces
    // `response`.
    if (response->status == 400) {
      auto body = brains::collectAll(*response->lines, token);
      if (!body) return brains::endWith(events, body.error());
      // Both words are required, so a 400 that mentions only one of them is reported at once and
      // not tried again.
      bool rejectedSignature = body->find("signature") != std::string::npos && body->find("thinking") != std::string::npos;
      if (!rejectedSignature) return events.fail(brains::statusError(400, *body, request.model, false));
      // The service would not take back a thinking block: once more without provider data.
      response = transport->stream(brains::jsonRequest(url, requestBody(request, false), headers), token);
      if (!response) return brains::endWith(events, response.error());
    }
    // Also takes the outcome of the second try: another 400 ends the stream here, so there are at
    // most two requests per send.
    if (response->status != 200) {
      auto body = brains::collectAll(*response->lines, token);
      if (!body) return brains::endWith(events, body.error());
      return events.fail(brains::statusError(response->status, *body, request.model, false));
    }
    ClaudeStreamParser parser;
    // finish() reads a last event that came without its blank line.
    brains::pumpLines(*response->lines, parser, events, token, true);
  });
}

std::expected<std::vector<std::string>, BrainError> ClaudeBrain::checkConnection(std::stop_token stop) {
  auto key = usableKey(m_apiKey);
  if (!key) return std::unexpected(BrainError::missingAPIKey("Claude"));
  brains::Headers headers = {{"x-api-key", *key}, {"anthropic-version", std::string(kAPIVersion)}};
  // No body makes this a GET. The query asks for up to 100 models, and listModels replaces the
  // time and size limits set here with those of a check.
  auto request = brains::jsonRequest(m_baseURL + "/v1/models?limit=100", std::nullopt, headers);
  return brains::listModels(*m_transport, request, "data", "id", std::move(stop));
}

}  // namespace tovik
