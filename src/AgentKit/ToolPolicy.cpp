/*
 * Asks or allows through a ladder of early returns whose order is the rule: the first match wins,
 * so `danger` asks even for a name in alwaysAllowed.
 */
#include "AgentKit/ToolPolicy.h"

namespace tovik {

PolicyDecision ToolPolicy::decision(std::string_view tool, RiskLevel risk) const {
  if (risk == RiskLevel::danger) return PolicyDecision::ask;
  if (m_settings.alwaysAllowed.contains(tool)) return PolicyDecision::allow;
  if (m_settings.askBeforeEveryTool) return PolicyDecision::ask;
  switch (risk) {
    case RiskLevel::write: return PolicyDecision::ask;
    case RiskLevel::act: return m_settings.askFirstForActions ? PolicyDecision::ask : PolicyDecision::allow;
    case RiskLevel::read: return PolicyDecision::allow;
    case RiskLevel::danger: break;
  }
  // A value outside the four named risks ends here and asks.
  return PolicyDecision::ask;
}

}  // namespace tovik
