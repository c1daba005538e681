/*
 * Speaks JSON-RPC over a transport it owns: every request goes through one method that numbers it,
 * sends it and sorts the answer into a result or an error. Starting a session runs the handshake
 * and then collects the tool list page by page; the calls that follow reduce a tool's result to
 * text for the model. Start has to come before any call, as the protocol expects the handshake
 * first.
 */
#include "Connectors/MCPSession.h"

#include "AssistantCore/OutsideText.h"
#include "AssistantCore/Text.h"

namespace tovik {

MCPSession::MCPSession(std::unique_ptr<MCPTransport> transport) : m_transport(std::move(transport)) {}

std::expected<JSONValue, MCPError> MCPSession::request(const std::string& method, std::optional<JSONValue> params,
                                                       std::stop_token stop) {
  const int64_t id = ++m_nextID;
  JSONValue envelope = JSONValue::object({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}});
  if (params) envelope.set("params", std::move(*params));

  auto reply = m_transport->send(envelope, stop);
  if (!reply) return std::unexpected(reply.error());
  // The transport gives none only for a message without an id; for a request that counts as a bad
  // reply.
  if (!*reply) return std::unexpected(MCPError::badReply());
  const JSONValue& object = **reply;
  // Looked at before the result, so a reply carrying both is a failure. Without a readable message
  // the text is just "error".
  if (const JSONValue* error = object.get("error")) {
    const JSONValue* message = error->get("message");
    if (message && message->isString()) return std::unexpected(MCPError::server(*message->stringValue()));
    return std::unexpected(MCPError::server("error"));
  }
  if (const JSONValue* result = object.get("result")) return *result;
  return std::unexpected(MCPError::badReply());
}

namespace {

MCPTool readTool(const JSONValue& element) {
  MCPTool tool;
  // Dereferenced without a check: the caller must pass only elements whose name is a string. The
  // raw name is kept beside the shown one, since changing it could leave the server unable to
  // recognise it.
  tool.name = *element.get("name")->stringValue();
  // A name holding a line break would add lines of its own to the list the model reads.
  tool.shownName = text::visibleControls(tool.name, false);
  if (auto description = element.string("description")) tool.description = text::visibleControls(*description);
  const JSONValue* schema = element.get("inputSchema");
  // A missing or malformed schema becomes one that accepts any object, so the tool stays usable.
  tool.inputSchema = (schema && schema->isObject()) ? *schema : JSONValue::object({{"type", "object"}});
  if (const JSONValue* annotations = element.get("annotations")) {
    const JSONValue* readOnly = annotations->get("readOnlyHint");
    const JSONValue* destructive = annotations->get("destructiveHint");
    // Only a JSON true sets the flag; a missing hint or one of another type leaves it false.
    tool.readOnly = readOnly && readOnly->boolValue() == std::optional<bool>(true);
    tool.destructive = destructive && destructive->boolValue() == std::optional<bool>(true);
  }
  return tool;
}

}  // namespace

std::expected<std::vector<MCPTool>, MCPError> MCPSession::start(std::stop_token stop) {
  auto initialized = request("initialize",
                             JSONValue::object({{"protocolVersion", kProtocolVersion},
                                                {"capabilities", JSONValue::object()},
                                                {"clientInfo", JSONValue::object({{"name", "Tovik"}, {"version", "1"}})}}),
                             stop);
  if (!initialized) return std::unexpected(initialized.error());

  // Tells the server that the handshake is done, and so must come after the initialize reply and
  // before the first list request. It has no id, so no reply is expected, but a failed send still
  // ends the start.
  auto notified =
      m_transport->send(JSONValue::object({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}), stop);
  if (!notified) return std::unexpected(notified.error());

  std::vector<MCPTool> tools;
  std::optional<std::string> cursor;
  int pages = 0;
  while (true) {
    std::optional<JSONValue> params;
    // The first page is asked for without params; later ones send back the server's cursor
    // unchanged.
    if (cursor) params = JSONValue::object({{"cursor", *cursor}});
    auto result = request("tools/list", std::move(params), stop);
    if (!result) return std::unexpected(result.error());
    if (const JSONValue* list = result->get("tools"); list && list->isArray()) {
      for (const JSONValue& element : *list->arrayValue()) {
        const JSONValue* name = element.get("name");
        // One element without a usable name is passed over and does not spoil the rest of the
        // list.
        if (!name || !name->isString() || name->stringValue()->empty()) continue;
        tools.push_back(readTool(element));
      }
    }
    const JSONValue* next = result->get("nextCursor");
    if (!next || !next->isString()) return tools;
    // Bounds a server that keeps handing out cursors. With a limit of 3, the third page brings the
    // count to 3 and the tools gathered so far are returned as a success.
    if (++pages >= kMaxListPages) return tools;
    cursor = *next->stringValue();
  }
}

std::expected<std::string, MCPError> MCPSession::resultText(const JSONValue& result) {
  std::vector<std::string> texts;
  std::vector<std::string> notes;
  if (const JSONValue* content = result.get("content"); content && content->isArray()) {
    for (const JSONValue& element : *content->arrayValue()) {
      const JSONValue* type = element.get("type");
      // Elements without a type, and kinds not named below, are skipped silently.
      if (!type || !type->isString()) continue;
      const std::string& kind = *type->stringValue();
      if (kind == "text") {
        if (auto text = element.string("text"); text && !text->empty()) texts.push_back(*text);
      } else if (kind == "image") {
        notes.push_back("[An image was returned; it cannot be shown here.]");
      } else if (kind == "audio") {
        notes.push_back("[A sound was returned; it cannot be played here.]");
      } else if (kind == "resource") {
        if (const JSONValue* resource = element.get("resource")) {
          if (auto text = resource->string("text"); text && !text->empty()) texts.push_back(*text);
        }
      } else if (kind == "resource_link") {
        if (auto uri = element.string("uri")) texts.push_back(*uri);
      }
    }
  }
  // Notes go after all texts, wherever their elements stood in the content.
  texts.insert(texts.end(), notes.begin(), notes.end());
  std::string text = text::join(texts, "\n");
  // Structured content is only a fallback: a single text or note is enough to leave it out.
  if (text.empty()) {
    if (const JSONValue* structured = result.get("structuredContent")) text = structured->serialized();
  }
  if (text::characterCount(text) > kMaxResultCharacters) {
    // The limit applies before the mark is added, so a shortened text is up to 13 characters
    // longer than it.
    text = text::prefix(text, kMaxResultCharacters) + "\u2026 (shortened)";
  }
  // Checked last, so a failed action's error carries the same joined and shortened text that a
  // success would return.
  if (const JSONValue* isError = result.get("isError"); isError && isError->boolValue() == std::optional<bool>(true)) {
    return std::unexpected(MCPError::toolFailed(std::move(text)));
  }
  return text;
}

std::expected<std::string, MCPError> MCPSession::call(const std::string& name, const JSONValue& arguments,
                                                      std::stop_token stop) {
  auto result = request("tools/call", JSONValue::object({{"name", name}, {"arguments", arguments}}), stop);
  if (!result) return std::unexpected(result.error());
  return resultText(*result);
}

void MCPSession::close(std::stop_token stop) { m_transport->close(std::move(stop)); }

void MCPSession::setOnEnd(std::function<void(const MCPError&)> onEnd) { m_transport->setOnEnd(std::move(onEnd)); }

}  // namespace tovik
