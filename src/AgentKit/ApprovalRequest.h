#pragma once
// The approval exchange between the agent loop and whoever answers for the user: the call
// as it would run and why the user is asked. A plain value.

#include "AssistantCore/Message.h"

namespace tovik {

enum class ApprovalReason {
  policy,            // the tool policy answered `ask`
  untrustedContent,  // untrusted output is in the conversation and this call writes or sends data out
};

struct ApprovalRequest {
  // The call as it would run, after its provider's rewrite.
  ToolCall call;
  ApprovalReason reason = ApprovalReason::policy;

  bool operator==(const ApprovalRequest&) const = default;
};

}  // namespace tovik
