/*
 * Checks the decision table that says whether a tool call may run or must be asked about. The rows
 * show an order of precedence: danger asks even when the tool is always allowed, then the
 * always-allowed list beats both flags, then asking before every tool, then the risk level, where
 * the flag for actions affects act but not write. A separate test covers how names are matched
 * against the list.
 */
#include "AgentKit/ToolPolicy.h"

#include <gtest/gtest.h>

namespace tovik {
namespace {

struct Row {
  // Also becomes part of the test's name, so it has to be unique and made of letters, digits and
  // underscores.
  const char* name;
  RiskLevel risk;
  bool alwaysAllowed;
  bool askBeforeEveryTool;
  bool askFirstForActions;
  PolicyDecision expected;
};

// Every row of the decision table, each flag combination that matters.
const Row kRows[] = {
    {"danger_even_when_always_allowed", RiskLevel::danger, true, false, false, PolicyDecision::ask},
    {"danger_plain", RiskLevel::danger, false, false, false, PolicyDecision::ask},
    {"read_always_allowed_beats_ask_every", RiskLevel::read, true, true, true, PolicyDecision::allow},
    {"act_always_allowed_beats_ask_every", RiskLevel::act, true, true, true, PolicyDecision::allow},
    {"write_always_allowed_beats_ask_every", RiskLevel::write, true, true, false, PolicyDecision::allow},
    {"read_ask_every", RiskLevel::read, false, true, false, PolicyDecision::ask},
    {"read_default", RiskLevel::read, false, false, true, PolicyDecision::allow},
    {"act_ask_every", RiskLevel::act, false, true, false, PolicyDecision::ask},
    {"act_ask_first", RiskLevel::act, false, false, true, PolicyDecision::ask},
    {"act_default", RiskLevel::act, false, false, false, PolicyDecision::allow},
    {"write_default", RiskLevel::write, false, false, false, PolicyDecision::ask},
    {"write_ask_first_changes_nothing", RiskLevel::write, false, false, true, PolicyDecision::ask},
};

class ToolPolicyTable : public ::testing::TestWithParam<Row> {};

TEST_P(ToolPolicyTable, Decides) {
  const Row& row = GetParam();
  ToolPolicySettings settings{row.askBeforeEveryTool, row.askFirstForActions, {}};
  if (row.alwaysAllowed) settings.alwaysAllowed.insert("project_edit");
  // Keeps the list from being empty, so rows without the tool show that its own name is looked up.
  settings.alwaysAllowed.insert("other_tool");
  EXPECT_EQ(ToolPolicy(settings).decision("project_edit", row.risk), row.expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, ToolPolicyTable, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The list holds one name with a capital P. The lower-case spelling and a prefix of the name both
// fall back to asking, the default for a write tool.
TEST(ToolPolicy, MembershipIsExactIncludingCase) {
  ToolPolicy policy(ToolPolicySettings{false, false, {"Project_edit"}});
  EXPECT_EQ(policy.decision("project_edit", RiskLevel::write), PolicyDecision::ask);
  EXPECT_EQ(policy.decision("Project_edit", RiskLevel::write), PolicyDecision::allow);
  EXPECT_EQ(policy.decision("Project_edi", RiskLevel::write), PolicyDecision::ask);
}

}  // namespace
}  // namespace tovik
