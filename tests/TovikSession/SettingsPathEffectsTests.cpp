// The side effects of the settings update path: the chat switch and its edit hooks, closing
// a running chat, the roster-sharing task, and changes made from inside a change.

#include <gtest/gtest.h>

#include "TurnFixture.h"

namespace tovik::testing {
namespace {

// Drives a session through settings changes and checks what follows from them: callbacks to the
// shell, ended turns, journaled history and the shared roster. The chat tests script a model whose
// first reply calls a tool, which holds the turn at an edit preview or an approval, and then
// switch or close chats around it. The sharing tests turn the event loop until work left for after
// the change has run. The last tests start a change inside another change or a callback and
// compare the live record with the stored one.
TEST_F(TurnTest, SwitchingChatsTellsTheShellOfEditPreviewsLeftAndFound) {
  // The first reply stops for a tool, so the loop asks the model again once the edit is answered
  // and gets the second reply.
  model.script({Reply{"", {{"e1", "edit_file", R"({"path":"a","old_text":"x","new_text":"y"})"}}, "tool_use"},
                Reply{"Edited."}});
  Session& s = startTurns();
  // An empty optional means the call has no preview at all; the expected inside it carries either
  // the preview or an error text.
  s.turnParts.previewEdit = [](const ToolCall& call) -> std::optional<std::expected<EditPreview, std::string>> {
    if (call.name != "edit_file") return std::nullopt;
    return EditPreview{"p", "a", false, "x", "y", 1, {}, {}};
  };
  // All four callbacks write to one list, so the checks cover their order relative to each other
  // and not just their number.
  std::vector<std::string> told;
  s.onEditPending = [&] { told.push_back("pending"); };
  s.onEditSettled = [&] { told.push_back("settled"); };
  s.onAssistantChange = [&](const std::string&) { told.push_back("assistant"); };
  s.onSessionChange = [&](const std::string& id) { told.push_back("session " + id); };

  const std::string first = s.settings().activeSessionID;
  ASSERT_TRUE(s.send("Edit", false));
  ASSERT_TRUE(spinUntil([&] { return s.front().pendingEdit.has_value(); }));
  // Set by hand so that leaving the chat has a flag to clear.
  s.front().spoken = true;
  ASSERT_EQ(told, std::vector<std::string>{"pending"});

  const auto second = s.newSession(s.settings().activeAssistant().id);
  ASSERT_TRUE(second);
  // No "assistant" entry appears, because the new chat belongs to the same assistant.
  EXPECT_EQ(told, (std::vector<std::string>{"pending", "settled", "session " + *second}));
  EXPECT_FALSE(s.chat(first).spoken);
  EXPECT_TRUE(s.chat(first).pendingEdit);  // the question stays with its chat

  told.clear();
  // Going back announces the kept preview again, before the session change, just as leaving
  // settled it first.
  ASSERT_TRUE(s.openSession(first));
  EXPECT_EQ(told, (std::vector<std::string>{"pending", "session " + first}));
  s.applyEdit("y");
  ASSERT_TRUE(spinUntil([&] { return !s.front().isRunning(); }));
}

TEST_F(TurnTest, ClosingTheChatInFrontWithAnEditPreviewTellsTheShellItLeft) {
  model.script({Reply{"", {{"e1", "edit_file", "{}"}}, "tool_use"}, Reply{"Gone."}});
  Session& s = startTurns();
  s.turnParts.previewEdit = [](const ToolCall&) -> std::optional<std::expected<EditPreview, std::string>> {
    return EditPreview{"p", "a", true, "", "y", 1, {}, {}};
  };
  const std::string first = s.settings().activeSessionID;
  // The second chat is opened before sending, so the edit waits in it and the first chat is there
  // to come to the front.
  const auto second = s.newSession(s.settings().activeAssistant().id);
  ASSERT_TRUE(second);
  ASSERT_TRUE(s.send("Edit", false));
  ASSERT_TRUE(spinUntil([&] { return s.front().pendingEdit.has_value(); }));
  std::vector<std::string> told;
  // Hooked up only once the preview is waiting, so the list holds nothing but the effects of
  // closing.
  s.onEditSettled = [&] { told.push_back("settled"); };
  s.onSessionChange = [&](const std::string& id) { told.push_back("session " + id); };

  s.updateSettings([&](AppSettings& settings) { settings.closeSession(*second); });
  EXPECT_EQ(told, (std::vector<std::string>{"settled", "session " + first}));
}

TEST_F(TurnTest, ClosingARunningChatEndsItsTurnAndHandsItsHistoryToTheJournal) {
  // RecordingTools rates note_down as a write, and the turn stops there for approval.
  model.script({Reply{"", {{"c1", "note_down", "{}"}}, "tool_use"}, Reply{"Never seen."}});
  std::vector<std::pair<std::string, size_t>> journaled;
  memory.keepBeforeForgetting = [&](const std::string& chat, const std::vector<Message>& history, const AppSettings&) {
    journaled.emplace_back(chat, history.size());
  };
  Session& s = startTurns();
  const auto second = s.newSession(s.settings().activeAssistant().id);
  ASSERT_TRUE(second);
  ASSERT_TRUE(s.send("Note", false));
  ASSERT_TRUE(spinUntil([&] { return s.pendingApproval().has_value(); }));
  // Copied out because closing removes the chat; the copy keeps the event stream within reach for
  // the check below.
  const AgentTurn turn = *s.front().turn;

  s.updateSettings([&](AppSettings& settings) { settings.closeSession(*second); });
  // While the tool call still waits for its answer, the history handed over holds one message.
  EXPECT_EQ(journaled, (std::vector<std::pair<std::string, size_t>>{{*second, 1}}));
  EXPECT_FALSE(conversations->loadHistory(*second));
  // The question was answered deny and the loop ended its stream, whoever read it.
  ASSERT_TRUE(spinUntil([&] { return turn.events->isClosed(); }));
  EXPECT_TRUE(tools->runs().empty());
}

class SharingTaskTest : public SessionTest {
 protected:
  void SetUp() override {
    start();
    memories = openMemory();
    // Both hooks are asked anew on each call, and the second reads the member, so a test can
    // change the answer after the session has started.
    session->turnParts.memorySyncRuns = [] { return true; };
    session->turnParts.memorySyncUpToDate = [this] { return upToDate; };
  }
  std::shared_ptr<Memories> memories;
  bool upToDate = true;
};

TEST_F(SharingTaskTest, RenamingAnAssistantSharesTheRosterAfterTheChangeWhenTheSyncIsUpToDate) {
  Session& s = *session;
  upToDate = false;  // at the change; the task reads the state when it runs
  s.updateSettings([](AppSettings& settings) { settings.setAssistantName("Ada"); });
  // Still empty when updateSettings returns: sharing is not part of the change itself.
  EXPECT_FALSE(memories->roster());
  upToDate = true;
  ASSERT_TRUE(spinUntil([&] { return memories->roster().has_value(); }));
  EXPECT_EQ(memories->roster()->entries.at(0).name, "Ada");
}

TEST_F(SharingTaskTest, OtherAssistantFieldsOrAStaleSyncShareNothing) {
  Session& s = *session;
  s.updateSettings([](AppSettings& settings) { settings.setAssistantNotes("Likes tea."); });
  s.updateSettings([](AppSettings& settings) { settings.setAssistantRole("Be brief."); });
  upToDate = false;
  s.updateSettings([](AppSettings& settings) { settings.setAssistantName("Ada"); });
  // Nothing signals that no roster was shared, so the loop turns ten times to give a waiting task
  // its chance to run.
  for (int i = 0; i < 10; ++i) spin();
  EXPECT_FALSE(memories->roster());
}

TEST_F(SessionTest, AChangeMadeInsideAChangeRunsAfterItAndNeitherIsLost) {
  Session& s = start();
  std::vector<std::string> order;
  s.updateSettings([&](AppSettings& settings) {
    // This call returns before its change has run, but the change is done by the time the outer
    // updateSettings returns.
    s.updateSettings([&](AppSettings& inner) {
      order.push_back("inner");
      inner.meetingAlerts = true;
    });
    order.push_back("outer");
    settings.showOrb = false;
  });
  EXPECT_EQ(order, (std::vector<std::string>{"outer", "inner"}));
  EXPECT_TRUE(s.settings().meetingAlerts);
  EXPECT_FALSE(s.settings().showOrb);
  EXPECT_EQ(stored(), s.settings());
}

TEST_F(SessionTest, AChangeFromAShellCallbackSeesTheStoredRecord) {
  Session& s = start();
  const std::string first = s.settings().activeSessionID;
  s.onSessionChange = [&](const std::string&) {
    // Runs while newSession is still at work. Built on an older record, this change would put the
    // first chat back in front.
    s.updateSettings([](AppSettings& settings) { settings.meetingAlerts = true; });
  };
  const auto second = s.newSession(s.settings().activeAssistant().id);
  ASSERT_TRUE(second);
  EXPECT_EQ(s.settings().activeSessionID, *second);
  EXPECT_TRUE(s.settings().meetingAlerts);
  EXPECT_EQ(stored(), s.settings());
  EXPECT_NE(first, *second);
}

}  // namespace
}  // namespace tovik::testing
