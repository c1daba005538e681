#pragma once
// What a running turn reports, in order, through its event stream. A plain value.

#include <string>

#include "AssistantCore/Brain.h"
#include "AssistantCore/Message.h"

namespace tovik {

enum class TurnEnd {
  completed,  // the model answered without asking for tools
  cancelled,  // the turn was cancelled
  stepLimit,  // the turn used its maxSteps requests
};

struct AgentEvent {
  enum class Kind {
    textDelta,            // text: a piece of the reply as it streams in
    toolPendingApproval,  // call: waits for the user's answer
    toolStarted,          // call: is being run now
    toolFinished,         // call, result: also for denied, refused and unknown calls
    messageAppended,      // message: belongs at the end of the conversation history
    usage,                // usage: token counts of one request
    turnFinished,         // end: always the last event
    turnFailed,           // error: always the last event
    retrying,             // a transient failure; the same request goes out again after the delay
  };
  Kind kind = Kind::retrying;
  std::string text;
  ToolCall call;
  ToolResult result;
  Message message;
  TokenUsage usage;
  TurnEnd end = TurnEnd::completed;
  BrainError error;

  static AgentEvent textDelta(std::string text);
  static AgentEvent toolPendingApproval(ToolCall call);
  static AgentEvent toolStarted(ToolCall call);
  static AgentEvent toolFinished(ToolCall call, ToolResult result);
  static AgentEvent messageAppended(Message message);
  static AgentEvent usageReport(TokenUsage usage);
  static AgentEvent turnFinished(TurnEnd end);
  static AgentEvent turnFailed(BrainError error);
  static AgentEvent retrying();

  // True for turnFinished and turnFailed.
  bool isFinal() const { return kind == Kind::turnFinished || kind == Kind::turnFailed; }

  bool operator==(const AgentEvent&) const = default;
};

}  // namespace tovik
