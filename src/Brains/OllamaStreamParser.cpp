/*
 * Reads each line of a streamed reply as a complete JSON value and turns it into events at once:
 * text, then tool calls, then the finish. consume() keeps two flags, one for an unreadable latest
 * line and one for a finished reply, and finish() weighs them once the lines have ended.
 */
#include "OllamaStreamParser.h"

#include "AssistantCore/UUID.h"

namespace tovik {

namespace {

using Events = std::vector<BrainEvent>;

// Takes arguments given as an object or as a string that holds one; anything else becomes an empty
// object, so the call still goes out. `function` must not be null, which the caller's name check
// ensures.
JSONValue argumentsOf(const JSONValue* function) {
  const JSONValue* arguments = function->get("arguments");
  if (arguments && arguments->isObject()) return *arguments;
  if (arguments && arguments->stringValue()) {
    auto parsed = JSONValue::parse(*arguments->stringValue());
    if (parsed && parsed->isObject()) return std::move(*parsed);
  }
  return JSONValue::object();
}

}  // namespace

std::expected<Events, BrainError> OllamaStreamParser::consume(std::string_view line) {
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return Events{};
  auto reply = JSONValue::parse(line);
  // An unreadable line is no error yet, because the next readable one clears the flag. Blank lines
  // return earlier and leave it as it was.
  m_lastUnreadable = !reply;
  if (!reply) return Events{};
  if (const JSONValue* error = reply->get("error"); error && error->stringValue()) {
    return std::unexpected(BrainError::badResponse(*error->stringValue()));
  }

  Events events;
  const JSONValue* message = reply->get("message");
  if (const JSONValue* content = message ? message->get("content") : nullptr;
      content && content->stringValue() && !content->stringValue()->empty()) {
    events.push_back(BrainEvent::textDelta(*content->stringValue()));
  }
  if (const JSONValue* calls = message ? message->get("tool_calls") : nullptr; calls && calls->arrayValue()) {
    for (const JSONValue& call : *calls->arrayValue()) {
      const JSONValue* function = call.get("function");
      const JSONValue* name = function ? function->get("name") : nullptr;
      if (!name || !name->stringValue()) continue;
      events.push_back(BrainEvent::toolCall(ToolCall{"ollama-" + newUUID(), *name->stringValue(), argumentsOf(function)}));
    }
  }
  if (const JSONValue* done = reply->get("done"); done && done->boolValue() == true) {
    m_done = true;
    const JSONValue* prompt = reply->get("prompt_eval_count");
    const JSONValue* eval = reply->get("eval_count");
    events.push_back(BrainEvent::finished(TokenUsage{prompt ? prompt->intValue().value_or(0) : 0,
                                                     eval ? eval->intValue().value_or(0) : 0}));
  }
  return events;
}

std::expected<Events, BrainError> OllamaStreamParser::finish() {
  if (m_lastUnreadable && !m_done) return std::unexpected(BrainError::cutOff());
  return Events{};
}

}  // namespace tovik
