#pragma once
// The user's answer to an ApprovalRequest. A plain value.

#include <functional>
#include <string>

#include "AgentKit/ApprovalRequest.h"
#include "AssistantCore/JSONValue.h"

namespace tovik {

struct ApprovalAnswer {
  enum class Kind {
    allow,         // run the call unchanged
    allowChanged,  // run the call with `arguments` in place of the model's
    deny,          // don't run it; the model reads the fixed denial text
    refuse,        // don't run it; the model reads `text`
  };
  Kind kind = Kind::deny;
  JSONValue arguments;  // allowChanged
  std::string text;     // refuse

  static ApprovalAnswer allow() { return {Kind::allow, {}, {}}; }
  static ApprovalAnswer allowChanged(JSONValue arguments) { return {Kind::allowChanged, std::move(arguments), {}}; }
  static ApprovalAnswer deny() { return {Kind::deny, {}, {}}; }
  static ApprovalAnswer refuse(std::string text) { return {Kind::refuse, {}, std::move(text)}; }

  bool operator==(const ApprovalAnswer&) const = default;
};

// Called on the turn's own thread; blocks until the user answers (there is no time limit).
// An owner that goes away while a question is open answers `deny`.
using ApproveCallback = std::function<ApprovalAnswer(const ApprovalRequest&)>;

}  // namespace tovik
