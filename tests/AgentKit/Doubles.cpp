/*
 * Turns the events of an agent turn into short strings that a test can compare with a plain list.
 * drain reads a turn's stream to its end, describeAll passes the events in order through describe,
 * and describe picks the text form by the event's kind, with blockName and endName filling in
 * message blocks and the turn's outcome.
 */
#include "AgentKit/Doubles.h"

namespace tovik::testing {

namespace {
// Text blocks show their full text, while calls and results show just the id that pairs them, as
// in call(c1) and result(c1).
std::string blockName(const ContentBlock& b) {
  switch (b.kind()) {
    case ContentBlock::Kind::text: return "text(" + *b.textValue() + ")";
    case ContentBlock::Kind::toolCall: return "call(" + b.toolCallValue()->id + ")";
    case ContentBlock::Kind::toolResult: return "result(" + b.toolResultValue()->callID + ")";
    case ContentBlock::Kind::providerData: return "data";
    case ContentBlock::Kind::context: return "context";
    case ContentBlock::Kind::attachment: return "attachment";
  }
  return "?";
}

std::string endName(TurnEnd end) {
  switch (end) {
    case TurnEnd::completed: return "completed";
    case TurnEnd::cancelled: return "cancelled";
    case TurnEnd::stepLimit: return "stepLimit";
  }
  return "?";
}
}  // namespace

// Tool events show the call's id but not its name or arguments, so a test about arguments has to
// read the AgentEvent itself.
std::string describe(const AgentEvent& e) {
  switch (e.kind) {
    case AgentEvent::Kind::textDelta: return "text:" + e.text;
    case AgentEvent::Kind::toolPendingApproval: return "pending:" + e.call.id;
    case AgentEvent::Kind::toolStarted: return "started:" + e.call.id;
    case AgentEvent::Kind::toolFinished:
      return "finished:" + e.call.id + (e.result.isError ? "!=" : "=") + e.result.output;
    case AgentEvent::Kind::messageAppended: {
      std::string out = "message:" + std::string(Message::roleText(e.message.role)) + "[";
      for (size_t i = 0; i < e.message.content.size(); ++i) {
        if (i) out += ",";
        out += blockName(e.message.content[i]);
      }
      return out + "]";
    }
    case AgentEvent::Kind::usage:
      return "usage:" + std::to_string(e.usage.inputTokens) + "/" + std::to_string(e.usage.outputTokens);
    case AgentEvent::Kind::turnFinished: return "end:" + endName(e.end);
    case AgentEvent::Kind::turnFailed: return "failed:" + e.error.description();
    case AgentEvent::Kind::retrying: return "retrying";
  }
  return "?";
}

std::vector<AgentEvent> drain(const AgentTurn& turn) {
  auto items = turn.events->drain();
  // items is local to this function, so its events can be moved out rather than copied.
  return {std::make_move_iterator(items.begin()), std::make_move_iterator(items.end())};
}

std::vector<std::string> describeAll(const std::vector<AgentEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(describe(e));
  return out;
}

}  // namespace tovik::testing
