/*
 * Checks what becomes of a model's tool calls inside a turn: whether a call is known, whether the
 * user is asked, what runs, and what the model reads back. The tests script the model's replies
 * and the tools, run a turn to its end and compare the events in text form, then look at the
 * requests recorded by the approver, the tools and the brain. Settings, history and tools have to
 * be in place before the turn starts, because the fixture builds a new loop from them for each
 * script it runs.
 */
#include <gtest/gtest.h>

#include "AgentKit/AgentLoop.h"
#include "AgentKit/Fixture.h"

namespace tovik::testing {
namespace {

using Strings = std::vector<std::string>;

const std::string kLabel(AgentLoop::untrustedLabel);

class ToolCallTest : public AgentLoopFixture {
 protected:
  // Adding a name again replaces the earlier tool, so a test can swap in its own version of one of
  // these. norisk has a definition but no risk level, which the loop is expected to treat like an
  // unknown tool.
  void SetUp() override {
    tools->add("lookup", RiskLevel::read, "found");
    tools->add("edit", RiskLevel::write, "edited");
    tools->add("fetch", RiskLevel::read, "page text", ToolTraits{true, false});
    tools->add("post", RiskLevel::act, "posted", ToolTraits{false, true});
    tools->add("wipe", RiskLevel::danger, "wiped");
    tools->add("norisk", ScriptedTools::Tool{std::nullopt, {}, {}, {}});
  }
  // Names offered to the model. dispatch and real_tool are not set up here; the tests about
  // rewritten calls add them.
  const Strings all{"lookup", "edit", "fetch", "post", "wipe", "norisk", "dispatch", "real_tool"};

  // Runs one step with the given calls, then a closing reply; gives the events of the tools.
  Strings callsOnly(std::vector<ToolCall> cs) {
    Strings out;
    for (auto& e : runTurn({calls(std::move(cs)), text("end")}, all)) {
      // Drops by prefix, so a failed turn or a retry would still show up in the result and break
      // the comparison.
      if (!e.starts_with("message:") && !e.starts_with("text:") && !e.starts_with("end:")) out.push_back(e);
    }
    return out;
  }
  std::vector<ApprovalReason> reasons() const {
    std::vector<ApprovalReason> out;
    for (const auto& r : approver.requests()) out.push_back(r.reason);
    return out;
  }
};

// Three ways to be unknown: edit exists but is not offered in this turn, missing is offered but no
// provider has it, and norisk is offered and defined but has no risk level. None of them gets a
// started or pending event, yet all three are answered in one user message.
TEST_F(ToolCallTest, UnknownCallsBecomeErrorResultsWithoutRunningOrAsking) {
  EXPECT_EQ(runTurn({calls({call("c1", "edit"), call("c2", "missing"), call("c3", "norisk")}), text("end")},
                    {"lookup", "missing", "norisk"}),
            (Strings{"finished:c1!=Unknown tool: edit", "finished:c2!=Unknown tool: missing",
                     "finished:c3!=Unknown tool: norisk", "message:assistant[call(c1),call(c2),call(c3)]",
                     "message:user[result(c1),result(c2),result(c3)]", "text:end", "message:assistant[text(end)]",
                     "end:completed"}));
  EXPECT_TRUE(tools->runs().empty());
  EXPECT_TRUE(approver.requests().empty());
  // The model reads the error at its next step.
  auto next = brain->requests().at(1).messages.back().content;
  // Request 0 is the opening one; request 1 follows the tool step, and its last message holds the
  // results. The comparison covers the error mark as well as the text.
  EXPECT_EQ(next[0], ContentBlock::toolResult(ToolResult{"c1", "Unknown tool: edit", true}));
}

TEST_F(ToolCallTest, AnswersToAnApproval) {
  struct Row {
    const char* name;
    ApprovalAnswer answer;
    Strings expected;
    size_t runs;
  };
  // The last row hands back the very arguments the model sent, so the output stays plain "edited",
  // without the note about a changed request.
  const Row rows[] = {
      {"allow", ApprovalAnswer::allow(), {"pending:c1", "started:c1", "finished:c1=edited"}, 1},
      {"deny", ApprovalAnswer::deny(), {"pending:c1", "finished:c1!=User denied this action"}, 0},
      {"refuse", ApprovalAnswer::refuse("Not that file, use notes.md"),
       {"pending:c1", "finished:c1!=Not that file, use notes.md"}, 0},
      {"allowChanged with the same arguments",
       ApprovalAnswer::allowChanged(JSONValue::object({{"path", "a.txt"}})),
       {"pending:c1", "started:c1", "finished:c1=edited"}, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Fresh tools make runs() count from zero for this row. SetUp has to run again because the new
    // object starts with no tools.
    tools = std::make_shared<ScriptedTools>();
    SetUp();
    approver.answer = [&](const ApprovalRequest&) { return row.answer; };
    EXPECT_EQ(callsOnly({call("c1", "edit", JSONValue::object({{"path", "a.txt"}}))}), row.expected);
    EXPECT_EQ(tools->runs().size(), row.runs);
  }
  // The approver is kept across the rows, so entry 0 comes from the "allow" row.
  auto requests = approver.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0], (ApprovalRequest{call("c1", "edit", JSONValue::object({{"path", "a.txt"}})),
                                          ApprovalReason::policy}));
}

TEST_F(ToolCallTest, ChangedArgumentsRunWhileEventsShowTheModelsCall) {
  const JSONValue mine = JSONValue::object({{"path", "a.txt"}, {"text", "old"}});
  // Lists the keys in another order than the expected note, which has path before text and leaves
  // the slash unescaped.
  const JSONValue theirs = JSONValue::object({{"text", "new/line"}, {"path", "a.txt"}});
  approver.answer = [&](const ApprovalRequest&) { return ApprovalAnswer::allowChanged(theirs); };
  auto events = drain(start({calls({call("c1", "edit", mine)}), text("end")}, all));
  ASSERT_GE(events.size(), 3u);
  // Event 0 is the approval request, so 1 is the start and 2 the finish. Both keep the model's own
  // arguments; what really ran is told in the output and recorded by the tools.
  EXPECT_EQ(events[1].kind, AgentEvent::Kind::toolStarted);
  EXPECT_EQ(events[1].call.arguments, mine);
  EXPECT_EQ(events[2].call.arguments, mine);
  EXPECT_EQ(events[2].result.output,
            "edited\nThe user changed this request before allowing it. What ran: "
            R"({"path":"a.txt","text":"new/line"})");
  EXPECT_FALSE(events[2].result.isError);
  EXPECT_EQ(tools->runs().at(0).arguments, theirs);
}

TEST_F(ToolCallTest, ToolFailureBecomesAnErrorResult) {
  // Risk read lets the call through without a question, so the failure of the run is the one thing
  // tested. The tool supplies just the sentence; "Error: " is expected in front of it.
  tools->add("edit", ScriptedTools::Tool{RiskLevel::read, {}, [](const ToolCall&) {
                                           return std::expected<std::string, ToolRunError>(
                                               std::unexpected(ToolRunError{"The file is locked."}));
                                         }, {}});
  EXPECT_EQ(callsOnly({call("c1", "edit")}), (Strings{"started:c1", "finished:c1!=Error: The file is locked."}));
}

TEST_F(ToolCallTest, UntrustedOutputIsLabelledAndMakesLaterRiskyCallsAsk) {
  // Both tools are on the list, so the policy alone would let them run. A question about them in
  // this test can come just from the untrusted output.
  settings.alwaysAllowed = {"edit", "post"};
  approver.answer = [](const ApprovalRequest&) { return ApprovalAnswer::allow(); };
  auto events = runTurn({calls({call("c1", "fetch"), call("c2", "edit")}),
                         calls({call("c3", "lookup"), call("c4", "post"), call("c5", "edit")}), text("end")},
                        all);
  Strings expected{"started:c1", "finished:c1=" + kLabel + "\npage text",
                   // Tainted from here on, within the same step too.
                   "pending:c2", "started:c2", "finished:c2=edited"};
  EXPECT_EQ(Strings(events.begin(), events.begin() + 5), expected);
  // Next step: a reading call goes by the policy alone; sending out and writing ask.
  EXPECT_EQ(Strings(events.begin() + 7, events.begin() + 14),
            (Strings{"started:c3", "finished:c3=found", "pending:c4", "started:c4", "finished:c4=posted", "pending:c5",
                     "started:c5"}));
  // Three questions: c2, c4 and c5. The lookup call c3 adds none although the turn is tainted by
  // then.
  EXPECT_EQ(reasons(), (std::vector<ApprovalReason>(3, ApprovalReason::untrustedContent)));
}

// edit is a write tool and would ask by default, so its missing pending event shows the list at
// work. wipe is not on the list and asks for the policy's reason, not for untrusted content.
TEST_F(ToolCallTest, WithoutUntrustedOutputTheAlwaysAllowedListDecides) {
  settings.alwaysAllowed = {"edit", "post"};
  EXPECT_EQ(callsOnly({call("c1", "edit"), call("c2", "post"), call("c3", "wipe")}),
            (Strings{"started:c1", "finished:c1=edited", "started:c2", "finished:c2=posted", "pending:c3",
                     "started:c3", "finished:c3=wiped"}));
  EXPECT_EQ(reasons(), std::vector<ApprovalReason>{ApprovalReason::policy});
}

// The tool has the same traits as the fetch that taints a turn, but its run fails. The error text
// carries no label, and the edit after it runs without a question.
TEST_F(ToolCallTest, FailingUntrustedToolIsNotLabelledAndDoesNotTaint) {
  settings.alwaysAllowed = {"edit"};
  tools->add("fetch", ScriptedTools::Tool{RiskLevel::read, ToolTraits{true, false}, [](const ToolCall&) {
                                            return std::expected<std::string, ToolRunError>(
                                                std::unexpected(ToolRunError{"Timed out."}));
                                          }, {}});
  EXPECT_EQ(callsOnly({call("c1", "fetch"), call("c2", "edit")}),
            (Strings{"started:c1", "finished:c1!=Error: Timed out.", "started:c2", "finished:c2=edited"}));
  EXPECT_TRUE(approver.requests().empty());
}

TEST_F(ToolCallTest, TurnStartsTaintedFromAnUnmarkedLabelledResultInHistory) {
  settings.alwaysAllowed = {"edit"};
  struct Row {
    const char* name;
    ToolResult earlier;
    Message::Role role;
    bool asks;
  };
  // The label counts when it is the very start of a result that is not an error, whatever the
  // message's role. A single space in front of it is enough to make it not count.
  const Row rows[] = {
      {"labelled result in a user message", {"e1", kLabel + "\nhello", false}, Message::Role::user, true},
      {"label alone, any role", {"e1", kLabel, false}, Message::Role::assistant, true},
      {"labelled error result", {"e1", kLabel + "\nhello", true}, Message::Role::user, false},
      {"label not at the start", {"e1", " " + kLabel, false}, Message::Role::user, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The result sits behind a text block and in a message before the last, so a check of just the
    // first block or the newest message would miss it.
    history = {Message{row.role, {ContentBlock::text("x"), ContentBlock::toolResult(row.earlier)}},
               Message{Message::Role::user, {ContentBlock::text("go")}}};
    EXPECT_EQ(AgentLoop::containsUntrustedContent(history), row.asks);
    // Requests add up over the rows, so the row is judged by the difference. The total goes 1, 2,
    // 2, 2.
    auto before = approver.requests().size();
    callsOnly({call("c1", "edit")});
    EXPECT_EQ(approver.requests().size() - before, row.asks ? 1u : 0u);
  }
}

TEST_F(ToolCallTest, RewrittenCallIsJudgedAskedAboutAndRunInPlaceOfTheOriginal) {
  tools->add("real_tool", RiskLevel::write, "really done");
  // dispatch itself is a read tool and would not ask; the pending event comes from real_tool being
  // a write tool. It needs no runner, since the rewritten call runs in its place. The new id turns
  // c1 into r-c1, which shows which of the two calls an event belongs to.
  tools->add("dispatch", ScriptedTools::Tool{RiskLevel::read, {}, {}, [](const ToolCall& c) {
                                               return std::optional(ToolCall{"r-" + c.id, "real_tool", c.arguments});
                                             }});
  EXPECT_EQ(callsOnly({call("c1", "dispatch", JSONValue::object({{"a", 1}}))}),
            (Strings{"pending:r-c1", "started:r-c1", "finished:r-c1=really done"}));
  ASSERT_EQ(approver.requests().size(), 1u);
  EXPECT_EQ(approver.requests()[0].call, call("r-c1", "real_tool", JSONValue::object({{"a", 1}})));
  EXPECT_EQ(tools->runs().at(0).name, "real_tool");
  // The result answers the resolved call's id.
  auto next = brain->requests().at(1).messages.back().content;
  EXPECT_EQ(next[0].toolResultValue()->callID, "r-c1");
}

// The target norisk is offered but has no risk level, so the call fails as unknown. The error
// names dispatch, the name the model used, and not the target it never asked for.
TEST_F(ToolCallTest, RewriteToAToolWithoutRiskIsUnknownUnderTheModelsName) {
  tools->add("dispatch", ScriptedTools::Tool{RiskLevel::read, {}, {}, [](const ToolCall& c) {
                                               return std::optional(ToolCall{c.id, "norisk", c.arguments});
                                             }});
  EXPECT_EQ(callsOnly({call("c1", "dispatch")}), Strings{"finished:c1!=Unknown tool: dispatch"});
}

// A null callback stands for having nobody to ask. The call gets the same text as the "deny" row
// above, again at index 1.
TEST_F(ToolCallTest, NoAnswererMeansDeny) {
  auto loop = makeLoop({calls({call("c1", "edit")}), text("end")});
  auto events = describeAll(drain(loop.run("s", "m", all, history, nullptr)));
  EXPECT_EQ(events[1], "finished:c1!=User denied this action");
}

}  // namespace
}  // namespace tovik::testing
