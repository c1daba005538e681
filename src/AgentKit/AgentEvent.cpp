/*
 * Builds the events of a turn, one factory per kind. Each factory takes a blank event from make
 * and moves or copies in only the payload its kind uses. The other fields keep their defaults, so
 * check kind before reading a payload: end reads as completed even on a failed turn.
 */
#include "AgentKit/AgentEvent.h"

namespace tovik {

namespace {
AgentEvent make(AgentEvent::Kind kind) {
  AgentEvent e;
  e.kind = kind;
  return e;
}
}  // namespace

AgentEvent AgentEvent::textDelta(std::string text) {
  auto e = make(Kind::textDelta);
  e.text = std::move(text);
  return e;
}

AgentEvent AgentEvent::toolPendingApproval(ToolCall call) {
  auto e = make(Kind::toolPendingApproval);
  e.call = std::move(call);
  return e;
}

AgentEvent AgentEvent::toolStarted(ToolCall call) {
  auto e = make(Kind::toolStarted);
  e.call = std::move(call);
  return e;
}

AgentEvent AgentEvent::toolFinished(ToolCall call, ToolResult result) {
  auto e = make(Kind::toolFinished);
  e.call = std::move(call);
  e.result = std::move(result);
  return e;
}

AgentEvent AgentEvent::messageAppended(Message message) {
  auto e = make(Kind::messageAppended);
  e.message = std::move(message);
  return e;
}

// Not named after its kind, because the struct already has a field called usage.
AgentEvent AgentEvent::usageReport(TokenUsage usage) {
  auto e = make(Kind::usage);
  e.usage = usage;
  return e;
}

AgentEvent AgentEvent::turnFinished(TurnEnd end) {
  auto e = make(Kind::turnFinished);
  e.end = end;
  return e;
}

AgentEvent AgentEvent::turnFailed(BrainError error) {
  auto e = make(Kind::turnFailed);
  e.error = std::move(error);
  return e;
}

// Equals a default-constructed event, since retrying is also the default kind.
AgentEvent AgentEvent::retrying() { return make(Kind::retrying); }

}  // namespace tovik
