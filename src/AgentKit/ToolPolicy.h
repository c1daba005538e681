#pragma once
// ToolPolicy: decides from a tool's name, its risk and the user's three settings whether a
// call may run at once or the user must be asked first. A plain value: copy it freely and
// read it from any thread.

#include <set>
#include <string>
#include <string_view>

#include "AssistantCore/Message.h"

namespace tovik {

struct ToolPolicySettings {
  // Ask before every tool that is not always allowed, whatever its risk.
  bool askBeforeEveryTool = false;
  // Ask before tools of risk `act` that are not always allowed.
  bool askFirstForActions = false;
  // Names that run without asking unless their risk is `danger`; compared exactly.
  std::set<std::string, std::less<>> alwaysAllowed;

  bool operator==(const ToolPolicySettings&) const = default;
};

enum class PolicyDecision { allow, ask };

class ToolPolicy {
 public:
  explicit ToolPolicy(ToolPolicySettings settings) : m_settings(std::move(settings)) {}

  const ToolPolicySettings& settings() const { return m_settings; }

  // `ask` for any `danger` tool; `allow` for an always-allowed name; otherwise `ask` when
  // asking before every tool, for `write`, and for `act` when asking first for actions.
  // Pure; never fails.
  PolicyDecision decision(std::string_view tool, RiskLevel risk) const;

  bool operator==(const ToolPolicy&) const = default;

 private:
  ToolPolicySettings m_settings;
};

}  // namespace tovik
