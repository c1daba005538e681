/*
 * Rebuilds one streamed chat-completions reply from its server-sent events. Each line goes into
 * m_data, and the events it completes run through readAll() to read(), which passes text on and
 * gives tool-call fragments to assemble(). Calls and usage stay in members until flush() releases
 * them, either at the done marker or from finish(), whichever comes first. An error from any stage
 * is returned in place of that batch's events.
 */
#include "OpenAIStreamParser.h"

#include "AssistantCore/Text.h"
#include "AssistantCore/UUID.h"

namespace tovik {

namespace {

using Events = std::vector<BrainEvent>;

}  // namespace

std::expected<Events, BrainError> OpenAIStreamParser::consume(std::string_view line) {
  auto completed = m_data.add(line, text::trimWhitespace);
  if (!completed) return std::unexpected(completed.error());
  return readAll(std::move(*completed));
}

std::expected<Events, BrainError> OpenAIStreamParser::finish() {
  auto kept = m_data.end();
  if (!kept) return std::unexpected(kept.error());
  // The leftover events must be read before flush(), since they may hold the last argument
  // fragments or the usage.
  auto last = readAll(std::move(*kept));
  if (!last) return last;
  auto flushed = flush();
  if (!flushed) return flushed;
  for (auto& event : *flushed) last->push_back(std::move(event));
  return last;
}

std::expected<Events, BrainError> OpenAIStreamParser::readAll(std::vector<EventData::Event> completed) {
  Events events;
  for (EventData::Event& event : completed) {
    auto produced = event.done ? flush() : read(event.value);
    if (!produced) return produced;
    for (auto& e : *produced) events.push_back(std::move(e));
  }
  return events;
}

std::expected<Events, BrainError> OpenAIStreamParser::read(const JSONValue& chunk) {
  // Some servers send "error": null in every chunk.
  if (const JSONValue* error = chunk.get("error"); error && !error->isNull()) {
    const JSONValue* message = error->get("message");
    if (message && message->stringValue()) return std::unexpected(BrainError::badResponse(*message->stringValue()));
    return std::unexpected(BrainError::badResponse("The server reported an error."));
  }

  // Usage is read before the choices, because a chunk that reports it may have an empty choices
  // list and would return early below. A later report replaces an earlier one; one without a
  // prompt count is ignored.
  if (const JSONValue* usage = chunk.get("usage")) {
    const JSONValue* prompt = usage->get("prompt_tokens");
    if (auto input = prompt ? prompt->intValue() : std::nullopt) {
      const JSONValue* completion = usage->get("completion_tokens");
      int64_t output = completion ? completion->intValue().value_or(0) : 0;
      m_usage = TokenUsage{*input, output};
    }
  }

  const JSONValue* choices = chunk.get("choices");
  const JSONValue* choice = choices ? choices->get(int64_t{0}) : nullptr;
  const JSONValue* delta = choice ? choice->get("delta") : nullptr;
  if (!delta) return Events{};

  Events events;
  if (const JSONValue* content = delta->get("content"); content && content->stringValue() && !content->stringValue()->empty()) {
    events.push_back(BrainEvent::textDelta(*content->stringValue()));
  }
  if (const JSONValue* toolCalls = delta->get("tool_calls"); toolCalls && toolCalls->arrayValue()) {
    for (const JSONValue& fragment : *toolCalls->arrayValue()) {
      if (auto held = assemble(fragment); !held) return std::unexpected(held.error());
    }
  }
  return events;
}

// Finds the call a fragment belongs to and adds to it. For example, index 0 with id "a" opens slot
// 0, and index 0 without an id feeds it further. Index 0 with id "b" then opens slot 1, and later
// fragments at index 0 go there.
std::expected<void, BrainError> OpenAIStreamParser::assemble(const JSONValue& fragment) {
  const JSONValue* indexValue = fragment.get("index");
  int64_t index = indexValue ? indexValue->intValue().value_or(0) : 0;
  std::optional<std::string> id;
  if (const JSONValue* idValue = fragment.get("id"); idValue && idValue->stringValue() && !idValue->stringValue()->empty()) {
    id = *idValue->stringValue();
  }

  // Slots are handed out without gaps, so the number of calls is always the next unused slot.
  auto nextFree = static_cast<int64_t>(m_calls.size());
  auto known = m_slots.find(index);
  int64_t slot = known != m_slots.end() ? known->second : nextFree;
  if (id) {
    // A server that reuses an index for several calls: a new id starts a new call.
    auto existing = m_calls.find(slot);
    // A held call that has no id yet takes the new id instead of being split in two.
    if (existing != m_calls.end() && !existing->second.id.empty() && existing->second.id != *id) slot = nextFree;
  }
  m_slots[index] = slot;

  PendingCall& call = m_calls[slot];
  if (id) call.id = *id;
  if (const JSONValue* function = fragment.get("function")) {
    if (const JSONValue* name = function->get("name"); name && name->stringValue() && !name->stringValue()->empty()) {
      call.name = *name->stringValue();
    }
    if (const JSONValue* arguments = function->get("arguments"); arguments && arguments->stringValue()) {
      // Counted before appending and summed over all calls, so the limit holds for the whole
      // reply, not for each call.
      m_held += arguments->stringValue()->size();
      if (m_held > kMaxHeldBytes) return std::unexpected(BrainError::badResponse(std::string(kHeldTooLongMessage)));
      call.arguments += *arguments->stringValue();
    }
  }
  if (const JSONValue* extra = fragment.get("extra_content"); extra && !extra->isNull()) call.extra = *extra;
  return {};
}

std::expected<Events, BrainError> OpenAIStreamParser::flush() {
  // The done marker and finish() can both lead here; the flag keeps the calls and the finish from
  // going out twice.
  if (m_finished) return Events{};
  m_finished = true;
  Events events;
  for (auto& [slot, call] : m_calls) {
    if (call.name.empty()) continue;
    // Empty arguments count as "{}", so a call without parameters still works. Text that is no
    // JSON object, such as a half-received one, fails the reply.
    auto arguments = JSONValue::parse(call.arguments.empty() ? std::string_view("{}") : std::string_view(call.arguments));
    if (!arguments || !arguments->isObject()) {
      return std::unexpected(BrainError::badResponse("The model sent a tool call that could not be read."));
    }
    // The id is settled before either event is built, so the provider block and the call carry the
    // same one even when it is made up here.
    std::string id = call.id.empty() ? "call-" + newUUID() : call.id;
    if (call.extra) {
      events.push_back(BrainEvent::providerBlock(JSONValue::object({
          {"provider", "openai"},
          {"tool_call_id", id},
          {"extra_content", *call.extra},
      })));
    }
    events.push_back(BrainEvent::toolCall(ToolCall{std::move(id), call.name, std::move(*arguments)}));
  }
  events.push_back(BrainEvent::finished(m_usage));
  return events;
}

}  // namespace tovik
