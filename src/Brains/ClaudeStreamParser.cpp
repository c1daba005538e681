/*
 * Reads a streamed reply in which several content blocks may be open at once. Lines go through
 * m_data, which hands back whole payloads; readAll() passes these to read(), which picks a handler
 * by "type". Tool calls and provider blocks are opened, grown and closed under their block index,
 * while text passes straight through. Token counts and the stop reason wait in members until
 * message_stop turns them into the finished event or a failure. finish() belongs after the last
 * line.
 */
#include "ClaudeStreamParser.h"

#include "AssistantCore/Text.h"

namespace tovik {

namespace {

using Events = std::vector<BrainEvent>;

// The index ties a block's start, deltas and stop together; without a whole number here the three
// block handlers ignore the event.
std::optional<int64_t> blockIndex(const JSONValue& payload) {
  const JSONValue* index = payload.get("index");
  return index ? index->intValue() : std::nullopt;
}

int64_t wholeOrZero(const JSONValue* object, std::string_view key) {
  const JSONValue* value = object ? object->get(key) : nullptr;
  return value ? value->intValue().value_or(0) : 0;
}

// A missing member and one of another type both give empty text. Where that difference matters, as
// for the message of an error event, the member is looked up directly.
std::string stringOrEmpty(const JSONValue* object, std::string_view key) {
  const JSONValue* value = object ? object->get(key) : nullptr;
  const std::string* text = value ? value->stringValue() : nullptr;
  return text ? *text : std::string();
}

}  // namespace

std::expected<Events, BrainError> ClaudeStreamParser::consume(std::string_view line) {
  auto completed = m_data.add(line, text::trimSpacesAndTabs);
  if (!completed) return std::unexpected(completed.error());
  return readAll(std::move(*completed));
}

// Reads only what m_data still keeps. The finished event comes from message_stop alone, so a body
// that ends before it yields none.
std::expected<Events, BrainError> ClaudeStreamParser::finish() {
  auto kept = m_data.end();
  if (!kept) return std::unexpected(kept.error());
  return readAll(std::move(*kept));
}

// One line can complete two events, a kept one and its own, hence the loop. The first payload that
// fails ends it, and the caller gets the error without the events gathered earlier in the same
// call.
std::expected<Events, BrainError> ClaudeStreamParser::readAll(std::vector<EventData::Event> completed) {
  Events events;
  for (EventData::Event& event : completed) {
    if (event.done) continue;  // not part of this API
    auto produced = read(event.value);
    if (!produced) return produced;
    for (auto& e : *produced) events.push_back(std::move(e));
  }
  return events;
}

std::expected<Events, BrainError> ClaudeStreamParser::read(const JSONValue& payload) {
  const JSONValue* typeValue = payload.get("type");
  const std::string* type = typeValue ? typeValue->stringValue() : nullptr;
  if (!type) return Events{};

  if (*type == "message_start") {
    const JSONValue* message = payload.get("message");
    const JSONValue* usage = message ? message->get("usage") : nullptr;
    // Cached input is counted apart from fresh input, so 10 + 2000 + 300 gives 2310. This is the
    // only place where the input count is set.
    m_inputTokens = wholeOrZero(usage, "input_tokens") + wholeOrZero(usage, "cache_read_input_tokens") +
                    wholeOrZero(usage, "cache_creation_input_tokens");
    return Events{};
  }
  if (*type == "content_block_start") return blockStart(payload);
  if (*type == "content_block_delta") return blockDelta(payload);
  if (*type == "content_block_stop") return blockStop(payload);
  if (*type == "message_delta") {
    if (const JSONValue* delta = payload.get("delta")) {
      if (const JSONValue* reason = delta->get("stop_reason"); reason && reason->stringValue()) {
        // Set only from a string, so a later message_delta with a null reason keeps the earlier
        // one.
        m_stopReason = *reason->stringValue();
      }
    }
    if (const JSONValue* usage = payload.get("usage")) {
      if (const JSONValue* output = usage->get("output_tokens")) {
        // The service reports a running total, so the count is replaced, not added: 5 and then 42
        // means 42.
        if (auto count = output->intValue()) m_outputTokens = *count;
      }
    }
    return Events{};
  }
  if (*type == "message_stop") return messageStop();
  if (*type == "error") {
    const JSONValue* error = payload.get("error");
    std::string kind = stringOrEmpty(error, "type");
    // These kinds concern the state of the service, not the request, so they become a transient
    // error and the message is not passed on.
    if (kind == "overloaded_error" || kind == "api_error" || kind == "rate_limit_error") {
      return std::unexpected(BrainError::transient());
    }
    const JSONValue* message = error ? error->get("message") : nullptr;
    if (message && message->stringValue()) return std::unexpected(BrainError::badResponse(*message->stringValue()));
    return std::unexpected(BrainError::badResponse("The stream reported an error."));
  }
  return Events{};
}

std::expected<Events, BrainError> ClaudeStreamParser::blockStart(const JSONValue& payload) {
  auto index = blockIndex(payload);
  if (!index) return Events{};
  const JSONValue* block = payload.get("content_block");
  const JSONValue::Object* object = block ? block->objectValue() : nullptr;
  if (!object || object->empty()) return Events{};
  const JSONValue* typeValue = block->get("type");
  const std::string* type = typeValue ? typeValue->stringValue() : nullptr;
  if (!type) return Events{};

  // Text needs no entry, because blockDelta() sends each piece on at once.
  if (*type == "text") return Events{};
  if (*type == "tool_use") {
    m_tools[*index] = PendingTool{stringOrEmpty(block, "id"), stringOrEmpty(block, "name"), {}};
    return Events{};
  }
  if (*type == "fallback") {
    // Forgets the blocks still open, so that late deltas or stops for them produce nothing. m_held
    // is not lowered, so its limit covers the whole response.
    m_tools.clear();
    m_providerBlocks.clear();
    m_providerTexts.clear();
    return Events{BrainEvent::resetNonText()};
  }
  // Thinking blocks and unknown kinds are kept as the whole object, so members this code knows
  // nothing about survive to the provider block event.
  m_providerBlocks[*index] = *object;
  // Text left from an earlier block with the same index would otherwise be written into this one
  // at its end.
  m_providerTexts.erase(*index);
  return Events{};
}

std::expected<Events, BrainError> ClaudeStreamParser::blockDelta(const JSONValue& payload) {
  auto index = blockIndex(payload);
  if (!index) return Events{};
  const JSONValue* delta = payload.get("delta");
  const JSONValue* typeValue = delta ? delta->get("type") : nullptr;
  const std::string* type = typeValue ? typeValue->stringValue() : nullptr;
  if (!type) return Events{};

  if (*type == "text_delta") {
    std::string text = stringOrEmpty(delta, "text");
    if (text.empty()) return Events{};
    return Events{BrainEvent::textDelta(std::move(text))};
  }
  if (*type == "input_json_delta") {
    if (auto tool = m_tools.find(*index); tool != m_tools.end()) {
      const std::string piece = stringOrEmpty(delta, "partial_json");
      // Counts the pieces of all blocks together and is not lowered when a block ends: calls with
      // 300 and 200 bytes of arguments leave it at 500.
      m_held += piece.size();
      if (m_held > kMaxHeldBytes) return std::unexpected(BrainError::badResponse(std::string(kHeldTooLongMessage)));
      tool->second.json += piece;
    }
    return Events{};
  }
  if (*type == "thinking_delta") return appendToProviderBlock(*index, "thinking", delta->get("thinking"));
  if (*type == "signature_delta") return appendToProviderBlock(*index, "signature", delta->get("signature"));
  return Events{};
}

// Does nothing when the fragment is not a string or no provider block is open at `index`, so stray
// pieces neither fail the response nor count towards the limit.
std::expected<Events, BrainError> ClaudeStreamParser::appendToProviderBlock(int64_t index, const std::string& member,
                                                                           const JSONValue* fragment) {
  const std::string* piece = fragment ? fragment->stringValue() : nullptr;
  auto block = m_providerBlocks.find(index);
  if (!piece || block == m_providerBlocks.end()) return Events{};
  m_held += piece->size();
  if (m_held > kMaxHeldBytes) return std::unexpected(BrainError::badResponse(std::string(kHeldTooLongMessage)));
  // Grown in place: a piece costs its own length, not the whole text so far.
  auto [text, added] = m_providerTexts[index].try_emplace(member);
  // The first piece for a member takes over the text the block began with, since blockStop()
  // replaces that member: a start of "A" with the pieces "b" and "c" ends as "Abc".
  if (added) {
    if (auto existing = block->second.find(member); existing != block->second.end() && existing->second.stringValue()) {
      text->second = *existing->second.stringValue();
    }
  }
  text->second += *piece;
  return Events{};
}

std::expected<Events, BrainError> ClaudeStreamParser::blockStop(const JSONValue& payload) {
  auto index = blockIndex(payload);
  if (!index) return Events{};
  if (auto tool = m_tools.find(*index); tool != m_tools.end()) {
    PendingTool pending = std::move(tool->second);
    // Erased before the arguments are parsed, so m_tools holds only calls whose stop has not come;
    // messageStop() relies on this.
    m_tools.erase(tool);
    auto arguments = JSONValue::parse(pending.json.empty() ? std::string_view("{}") : std::string_view(pending.json));
    // Arguments must be an object: no text at all counts as "{}", while "[1]" parses but is
    // refused.
    if (!arguments || !arguments->isObject()) {
      return std::unexpected(BrainError::badResponse("Claude sent a tool call that could not be read."));
    }
    return Events{BrainEvent::toolCall(ToolCall{std::move(pending.id), std::move(pending.name), std::move(*arguments)})};
  }
  if (auto block = m_providerBlocks.find(*index); block != m_providerBlocks.end()) {
    if (auto texts = m_providerTexts.find(*index); texts != m_providerTexts.end()) {
      // Puts the gathered text into the block only now, so the block held since its start lacks
      // the streamed pieces until this point.
      for (auto& [member, text] : texts->second) block->second[member] = JSONValue(std::move(text));
      m_providerTexts.erase(texts);
    }
    JSONValue value(std::move(block->second));
    m_providerBlocks.erase(block);
    return Events{BrainEvent::providerBlock(std::move(value))};
  }
  return Events{};
}

std::expected<Events, BrainError> ClaudeStreamParser::messageStop() {
  // Comes first, so a refusal is reported as such whatever blocks are still open. Any reason not
  // handled here, or none, ends in the finished event, and so does "max_tokens" with no tool call
  // open.
  if (m_stopReason == "refusal") return std::unexpected(BrainError::refused());
  // Only a tool call still open was cut short; one already delivered is whole.
  if (m_stopReason == "max_tokens" && !m_tools.empty()) {
    return std::unexpected(
        BrainError::badResponse("The reply reached the output limit before a tool call was complete."));
  }
  return Events{BrainEvent::finished(TokenUsage{m_inputTokens, m_outputTokens})};
}

}  // namespace tovik
