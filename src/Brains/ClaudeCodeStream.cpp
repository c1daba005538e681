/*
 * Turns the output lines of one program run into signals, at most one for each line. consume()
 * sorts a line by its "type": streamed events go on to event(), an "assistant" line is read only
 * for the error kind it may carry, and a "result" line closes the answer as ended or failed. The
 * open tool call, the stop reason, the usage and the error kind stay in members between lines, so
 * the lines have to come in their original order.
 */
#include "Brains/ClaudeCodeStream.h"

#include "AssistantCore/Text.h"
#include "Brains/BrainSupport.h"
#include "Brains/LineParser.h"

namespace tovik {

namespace {

// Accepts a null `value`, so a lookup such as stringMember(event.get("delta"), ...) needs no check
// between its steps. A member of another type, JSON null included, gives nullptr just like a
// missing one.
const std::string* stringMember(const JSONValue* value, std::string_view key) {
  if (!value) return nullptr;
  const JSONValue* member = value->get(key);
  return member ? member->stringValue() : nullptr;
}

int64_t count(const JSONValue& usage, std::string_view key) {
  const JSONValue* member = usage.get(key);
  if (!member) return 0;
  return member->intValue().value_or(0);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

std::vector<ClaudeCodeSignal> ClaudeCodeStreamParser::consume(std::string_view line) {
  auto parsed = JSONValue::parse(line);
  if (!parsed) return {};
  const std::string* type = stringMember(&*parsed, "type");
  if (!type) return {};
  if (*type == "stream_event") {
    // Events of a nested run carry the id of the tool call that began it; they are dropped so that
    // their text and tool calls do not mix with the main answer. A null id is no string and
    // passes.
    if (stringMember(&*parsed, "parent_tool_use_id")) return {};
    const JSONValue* inner = parsed->get("event");
    if (!inner) return {};
    return event(*inner);
  }
  if (*type == "assistant") {
    // Only remembered here: the "result" line decides whether the answer failed, and error() then
    // uses this kind.
    if (const std::string* kind = stringMember(&*parsed, "error")) m_reportedError = *kind;
    return {};
  }
  if (*type == "result") {
    const std::string* result = stringMember(&*parsed, "result");
    const std::string text = result ? *result : std::string();
    const JSONValue* isError = parsed->get("is_error");
    const std::string* subtype = stringMember(&*parsed, "subtype");
    // Success needs both signs: subtype "success" with is_error true is still a failure, and so is
    // a missing subtype.
    const bool failure = (isError && isError->boolValue() == true) || !subtype || *subtype != "success";
    if (failure) return {ClaudeCodeSignal::failed(error(m_reportedError, text))};
    const std::string* session = stringMember(&*parsed, "session_id");
    return {ClaudeCodeSignal::ended(m_usage, session ? std::optional<std::string>(*session) : std::nullopt)};
  }
  return {};
}

std::vector<ClaudeCodeSignal> ClaudeCodeStreamParser::event(const JSONValue& event) {
  const std::string* type = stringMember(&event, "type");
  if (!type) return {};
  if (*type == "content_block_start") {
    const JSONValue* block = event.get("content_block");
    const std::string* blockType = stringMember(block, "type");
    const std::string* id = stringMember(block, "id");
    const std::string* name = stringMember(block, "name");
    // There is one slot and the block index is not read, so this relies on tool blocks coming one
    // after another.
    if (blockType && *blockType == "tool_use" && id && name) m_tool = PendingTool{*id, *name, {}};
    return {};
  }
  if (*type == "content_block_delta") {
    const JSONValue* delta = event.get("delta");
    const std::string* deltaType = stringMember(delta, "type");
    if (!deltaType) return {};
    if (*deltaType == "text_delta") {
      const std::string* text = stringMember(delta, "text");
      if (text && !text->empty()) return {ClaudeCodeSignal::makeEvent(BrainEvent::textDelta(*text))};
    } else if (*deltaType == "input_json_delta" && m_tool) {
      if (const std::string* partial = stringMember(delta, "partial_json")) {
        // Checked before the piece is added, so the held text never passes the limit. Dropping the
        // call makes its remaining pieces and its stop event do nothing.
        if (m_tool->json.size() + partial->size() > kMaxHeldBytes) {
          m_tool.reset();
          return {ClaudeCodeSignal::failed(BrainError::badResponse(std::string(kHeldTooLongMessage)))};
        }
        m_tool->json += *partial;
      }
    }
    return {};
  }
  if (*type == "content_block_stop") {
    if (!m_tool) return {};
    PendingTool tool = std::move(*m_tool);
    m_tool.reset();
    std::string json = text::trimWhitespace(tool.json);
    // A tool without parameters may send no argument text at all, which would not parse as JSON.
    if (json.empty()) json = "{}";
    auto arguments = JSONValue::parse(json);
    if (!arguments) return {ClaudeCodeSignal::failed(BrainError::badResponse(std::string(unreadableToolCall)))};
    // For example "mcp__tovik__search" becomes "search"; a name without the prefix is passed on as
    // it is.
    std::string name = tool.name.starts_with(kToolPrefix) ? tool.name.substr(kToolPrefix.size()) : tool.name;
    return {ClaudeCodeSignal::makeEvent(BrainEvent::toolCall(ToolCall{tool.id, std::move(name), std::move(*arguments)}))};
  }
  if (*type == "message_delta") {
    const std::string* reason = stringMember(event.get("delta"), "stop_reason");
    m_stopReason = reason ? std::optional<std::string>(*reason) : std::nullopt;
    const JSONValue* usage = event.get("usage");
    if (!usage) return {};
    // The service counts cached input apart from fresh input: 10 fresh, 2000 read from the cache
    // and 300 written to it give 2310. Each report replaces the one before.
    m_usage = TokenUsage{count(*usage, "input_tokens") + count(*usage, "cache_read_input_tokens") +
                             count(*usage, "cache_creation_input_tokens"),
                         count(*usage, "output_tokens")};
    return {};
  }
  if (*type == "message_stop") {
    auto reason = std::move(m_stopReason);
    // Moving from an optional leaves it engaged, so without the reset the next message of this run
    // could see a stale reason.
    m_stopReason.reset();
    if (reason == "tool_use") return {ClaudeCodeSignal::paused(m_usage)};
    if (reason == "refusal") return {ClaudeCodeSignal::failed(BrainError::refused())};
    return {};
  }
  return {};
}

// The first match wins, so the order matters: kind "server_error" with the text "Usage limit
// reached" gives transient(429), not the plain transient error further down.
BrainError ClaudeCodeStreamParser::error(const std::optional<std::string>& kind, std::string_view text) {
  const std::string lower = text::lowercased(text);
  if (kind == "authentication_failed" || contains(lower, "/login") || contains(lower, "not logged in"))
    return BrainError::unauthorized();
  if (kind == "rate_limit" || contains(lower, "usage limit") || contains(lower, "rate limit") ||
      contains(lower, "limit reached"))
    return BrainError::transient(429);
  if (kind == "billing_error") return BrainError::badResponse(std::string(billingSentence));
  if (brains::mentionsContextOverflow(text)) return BrainError::contextTooLong();
  if (kind == "server_error") return BrainError::transient();
  if (contains(lower, "overloaded")) return BrainError::transient();
  return BrainError::badResponse("Claude Code: " + text::prefix(text, 300));
}

}  // namespace tovik
