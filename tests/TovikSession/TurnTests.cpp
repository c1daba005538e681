// Turns of a chat from the sent message to the saved history, against a local model server.

#include <atomic>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "AssistantCore/Text.h"
#include "TovikKit/session/TurnTask.h"
#include "TurnFixture.h"
#include "support/ProcessThreads.h"

namespace tovik::testing {
namespace {

using Role = Message::Role;
using namespace std::chrono_literals;

std::string lastToolResult(const JSONValue& body) {
  const JSONValue* messages = body.get("messages");
  if (!messages || !messages->arrayValue()) return {};
  std::string found;
  for (const JSONValue& message : *messages->arrayValue()) {
    const JSONValue* content = message.get("content");
    if (!content || !content->arrayValue()) continue;
    for (const JSONValue& block : *content->arrayValue()) {
      const JSONValue* type = block.get("type");
      if (type && type->stringValue() && *type->stringValue() == "tool_result") found = block.serialized();
    }
  }
  return found;
}

TEST_F(TurnTest, ASentMessageStreamsIntoOneReplyRowAndTheHistoryIsSaved) {
  model.script({Reply{"Hello there"}});
  Session& s = startTurns();
  std::vector<std::string> spoken;
  int flushes = 0;
  s.speechHooks = SpeechHooks{[&](const std::string& text) { spoken.push_back(text); }, [&] { ++flushes; }, [] {},
                              [] {}, [](const std::string&) {}};

  ASSERT_TRUE(s.send("Hi", true));
  EXPECT_TRUE(s.front().isRunning());
  ASSERT_TRUE(spinUntil([&] { return !s.front().isRunning(); }));

  const ChatRun& run = s.front();
  const auto replies = rows<TranscriptItem::Assistant>(run);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].text, "Hello there");
  // The two pieces are spoken as they come, or as one when both came before the window looked.
  EXPECT_EQ(text::join(spoken, ""), "Hello there");
  EXPECT_EQ(flushes, 2);  // after the assistant message and at the end of the turn
  EXPECT_EQ(run.chatTokens(), 150);
  s.settleSaves();
  EXPECT_EQ(conversations->loadCount(run.id() + "_size"), 150);
  EXPECT_FALSE(run.spoken);

  const auto saved = savedHistory(run.id());
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[1].role, Role::assistant);
  EXPECT_EQ(saved, run.history);

  // What the model was offered: the persona's tools plus the two fixed ones it has.
  const JSONValue body = model.bodies().at(0);
  std::vector<std::string> offered;
  for (const JSONValue& tool : *body.get("tools")->arrayValue()) offered.push_back(*tool.get("name")->stringValue());
  EXPECT_EQ(offered, (std::vector<std::string>{"look_up", "note_down", "edit_file", "wipe_disk", "calendar_list", "long_read", "memory_read_private"}));
}

// A model far faster than the window: what came while the window was busy is drawn and
// spoken in one go, and Stop ends the turn at once, drawing nothing of what was still queued.
TEST_F(TurnTest, AnEndlessReplyIsTakenInBatchesAndStopEndsItAtOnce) {
  // Pieces well under a slice, so that one slice holds several.
  const size_t piece = detail::kAppliedText / 4;
  model.script({Reply{.text = std::string(piece - 2, 'a') + ". ", .endless = true}});
  Session& s = startTurns();
  size_t deltas = 0;
  std::string spoken;
  s.speechHooks = SpeechHooks{[&](const std::string& text) {
                                ++deltas;
                                spoken += text;
                              },
                              [] {}, [] {}, [] {}, [](const std::string&) {}};
  const std::set<std::string> before = test::threadIDs();
  ASSERT_TRUE(s.send("Hi", true));
  ASSERT_TRUE(spinUntil([&] { return deltas > 0; }));

  // The window busy: the reply backs up, from the server to the text held for the window.
  ASSERT_TRUE(test::waitUntilAllAsleep(before)) << "the turn's threads never came to rest";
  const size_t deltasBefore = deltas;
  const size_t spokenBefore = spoken.size();
  QCoreApplication::processEvents();
  const size_t taken = spoken.size() - spokenBefore;
  EXPECT_GT(taken, 2 * piece) << "several pieces came meanwhile";
  // A slice, with what the slice before left unsaid and a drain posted meanwhile: far from
  // all that waits.
  EXPECT_LE(taken, 3 * detail::kAppliedText) << "one turn of the window's loop took everything that waited";
  EXPECT_LE(deltas - deltasBefore, 3u) << "each piece was handed to the window on its own";

  s.stop();
  const auto replyText = [&] { return rows<TranscriptItem::Assistant>(s.front()).back().text.size(); };
  const size_t shownAtStop = replyText();
  const size_t spokenAtStop = spoken.size();
  ASSERT_TRUE(spinUntil([&] { return !s.front().isRunning(); }));
  EXPECT_EQ(replyText(), shownAtStop);
  EXPECT_EQ(spoken.size(), spokenAtStop);
  // The stopped turn keeps what the model said in the history.
  ASSERT_FALSE(s.front().history.empty());
  EXPECT_EQ(s.front().history.back().role, Role::assistant);
}

TEST_F(TurnTest, AReplyOfManySlicesIsWholeInItsRowAndSpokenWhenItsTurnEnds) {
  // One piece, several times what the window takes in one turn of its loop.
  const std::string text = std::string(3 * detail::kAppliedText, 'b') + ". Done.";
  model.script({Reply{text}});
  Session& s = startTurns();
  std::string spoken;
  s.speechHooks = SpeechHooks{[&](const std::string& piece) { spoken += piece; }, [] {}, [] {}, [] {},
                              [](const std::string&) {}};
  ASSERT_TRUE(s.send("Hi", true));
  ASSERT_TRUE(spinUntil([&] { return !s.front().isRunning(); }));
  EXPECT_EQ(rows<TranscriptItem::Assistant>(s.front()).back().text, text);
  EXPECT_EQ(spoken, text);
}

TEST_F(TurnTest, AStartingMemoryUsageLineIsNeverSpokenButStaysInTheRow) {
  model.script({Reply{"Hi.\nUSED: [m1]"}});
  Session& s = startTurns();
  std::vector<std::string> spoken;
  s.speechHooks = SpeechHooks{[&](const std::string& text) { spoken.push_back(text); }, [] {}, [] {}, [] {},
                              [](const std::string&) {}};
  ASSERT_TRUE(s.send("Hi", true));
  s.waitForTurn();
  EXPECT_FALSE(s.front().isRunning());
  EXPECT_EQ(spoken, std::vector<std::string>{"Hi."});
  EXPECT_EQ(rows<TranscriptItem::Assistant>(s.front()).back().text, "Hi.\nUSED: [m1]");
  s.waitForTurns();  // nothing runs: returns at once
}

TEST_F(TurnTest, AnApprovedCallRunsInItsOwnChatsScopeAndTheAnswerFollows) {
  model.script({Reply{"", {{"call_1", "note_down", R"({"text":"milk"})"}}, "tool_use"}, Reply{"Noted."}});
  Session& s = startTurns();
  ASSERT_TRUE(s.send("Remember milk", false));
  ASSERT_TRUE(spinUntil([&] { return s.pendingApproval().has_value(); }));

  ChatRun& run = s.front();
  EXPECT_EQ(run.pendingApproval()->name, "note_down");
  EXPECT_EQ(run.pendingApprovalReason(), ApprovalReason::policy);
  ASSERT_EQ(rows<TranscriptItem::Tool>(run).size(), 1u);
  EXPECT_EQ(rows<TranscriptItem::Tool>(run)[0].tool()->status, ToolStatus::pending);
  EXPECT_TRUE(tools->runs().empty());
  EXPECT_EQ(s.waitingChats(), std::vector<std::string>{run.id()});

  s.answerApproval(ApprovalChoice::allow);
  EXPECT_FALSE(run.pendingApproval());
  s.answerApproval(ApprovalChoice::allow);  // a second answer finds nothing to answer
  ASSERT_TRUE(spinUntil([&] { return !run.isRunning(); }));

  ASSERT_EQ(tools->runs().size(), 1u);
  EXPECT_EQ(tools->runs()[0].scope, (TurnScope{run.id(), s.settings().activeAssistant().id}));
  const auto toolRows = rows<TranscriptItem::Tool>(run);
  ASSERT_EQ(toolRows.size(), 1u);
  EXPECT_EQ(toolRows[0].tool()->status, ToolStatus::succeeded);
  EXPECT_EQ(toolRows[0].text, "done: note_down");
  EXPECT_EQ(rows<TranscriptItem::Assistant>(run).back().text, "Noted.");
  EXPECT_EQ(savedHistory(run.id()).size(), 4u);  // question, call, result, answer
}

// A model that has its whole answer ready at once: a reply in many small pieces, then a
// call that needs the user's approval; the next step answers "Noted.".
class ReadyModel final : public Brain {
 public:
  static constexpr int kPieces = 20000;
  std::shared_ptr<BrainStream> send(const BrainRequest&, std::stop_token) override {
    auto stream = std::make_shared<BrainStream>();
    if (m_steps++ == 0) {
      for (int i = 0; i < kPieces; ++i) stream->push(BrainEvent::textDelta("x"));
      stream->push(BrainEvent::toolCall(ToolCall{"call_1", "note_down", JSONValue::object({})}));
    } else {
      stream->push(BrainEvent::textDelta("Noted."));
    }
    stream->push(BrainEvent::finished(std::nullopt));
    stream->finish();
    return stream;
  }
  std::expected<std::vector<std::string>, BrainError> checkConnection(std::stop_token) override {
    return std::vector<std::string>{};
  }

 private:
  std::atomic<int> m_steps = 0;
};

// The question comes after every piece of text the loop produced before it, however far the
// chat is behind: the reply stays one row, above the card.
TEST_F(TurnTest, AQuestionComesAfterTheTextBeforeIt) {
  SessionParts made = parts();
  made.makeBrain = [](const AppSettings&) { return std::make_shared<ReadyModel>(); };
  made.providers = {tools};
  session = std::make_unique<Session>(std::move(made));
  session->setTurnStarter(std::make_shared<SessionTurnStarter>());
  Session& s = *session;
  ASSERT_TRUE(s.send("Remember milk", false));
  ASSERT_TRUE(spinUntil([&] { return s.pendingApproval().has_value(); }));
  s.answerApproval(ApprovalChoice::allow);
  ASSERT_TRUE(spinUntil([&] { return !s.front().isRunning(); }));

  std::vector<std::string> order;
  for (const TranscriptItem& item : s.front().items()) {
    if (std::holds_alternative<TranscriptItem::Assistant>(item.kind)) order.push_back("reply:" + item.text);
    if (std::holds_alternative<TranscriptItem::Tool>(item.kind)) order.push_back("tool");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"reply:" + std::string(ReadyModel::kPieces, 'x'), "tool", "reply:Noted."}));
}

// What a back end keeps for a chat (a waiting agent run) is let go when the chat is deleted.
TEST_F(TurnTest, DeletingAChatTellsTheBackEnds) {
  SessionParts made = parts();
  made.makeBrain = [](const AppSettings&) { return std::make_shared<ReadyModel>(); };
  std::vector<std::string> gone;
  made.chatGone = [&](const std::string& chat) { gone.push_back(chat); };
  session = std::make_unique<Session>(std::move(made));
  const auto second = session->newSession(session->settings().activeAssistant().id);
  ASSERT_TRUE(second);
  session->updateSettings([&](AppSettings& settings) { settings.closeSession(*second); });
  EXPECT_EQ(gone, std::vector<std::string>{*second});
}

// A call moving on changes its own row where it stands, found by its call id: the rows before
// it are neither copied nor compared, and the chat says which row changed.
TEST_F(TurnTest, AToolEventChangesItsRowInPlaceAndSaysWhichRow) {
  model.script({Reply{"", {{"call_1", "note_down", "{}"}}, "tool_use"}, Reply{"Noted."}});
  Session& s = startTurns();
  ChatRun& run = s.front();
  ASSERT_TRUE(spinUntil([&] { return !run.loading(); }));
  std::vector<TranscriptItem> rows;
  for (int i = 0; i < 2000; ++i) {
    rows.emplace_back("row-" + std::to_string(i), TranscriptItem::User{}, std::string(64, 'a'), false,
                      std::vector<Attachment>{});
  }
  run.setItems(std::move(rows));
  ASSERT_TRUE(s.send("Note it", false));
  ASSERT_TRUE(spinUntil([&] { return s.pendingApproval().has_value(); }));
  spin();
  const size_t row = run.items().size() - 1;
  ASSERT_TRUE(run.items()[row].tool());

  model.hold();  // the next step waits: only the call's own events come
  const char* firstRow = run.items()[0].text.data();
  std::vector<std::optional<size_t>> told;
  QObject::connect(&run, &ChatRun::itemsChanged, [&] { told.push_back(run.changedRow()); });
  s.answerApproval(ApprovalChoice::allow);
  ASSERT_TRUE(spinUntil([&] { return run.items()[row].tool()->status == ToolStatus::succeeded; }));
  spin();
  EXPECT_EQ(run.items()[0].text.data(), firstRow);
  EXPECT_EQ(run.items().size(), row + 1);
  ASSERT_FALSE(told.empty());
  for (const auto& changed : told) EXPECT_EQ(changed, row);
  model.open();
  ASSERT_TRUE(spinUntil([&] { return !run.isRunning(); }));
}

// A step of many calls reaches the window a slice at a time, whatever the events' kind: each
// telling of the rows brings at most kAppliedEvents of them, though all had arrived at once.
TEST_F(TurnTest, AStepOfManyCallsIsAppliedASliceAtATime) {
  std::vector<std::tuple<std::string, std::string, std::string>> calls;
  for (int i = 0; i < 400; ++i) calls.emplace_back("call_" + std::to_string(i), "no_such_tool", "{}");
  model.script({Reply{"", calls, "tool_use"}, Reply{"Done."}});
  Session& s = startTurns();
  ChatRun& run = s.front();
  ASSERT_TRUE(spinUntil([&] { return !run.loading(); }));
  std::vector<size_t> tools;
  QObject::connect(&run, &ChatRun::itemsChanged, [&] { tools.push_back(rows<TranscriptItem::Tool>(run).size()); });
  const std::set<std::string> threads = test::threadIDs();
  ASSERT_TRUE(s.send("Use them all", false));
  // The whole step is read while the main thread looks away: the turn's threads come to rest
  // with every event waiting for the window.
  for (int i = 0; i < 3000 && model.server.requests().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(model.server.requests().size(), 2u);
  ASSERT_TRUE(test::waitUntilAllAsleep(threads)) << "the turn's threads never came to rest";
  ASSERT_TRUE(spinUntil([&] { return !run.isRunning(); }));

  spin();  // the last telling
  EXPECT_EQ(rows<TranscriptItem::Tool>(run).size(), 400u);
  EXPECT_EQ(tools.back(), 400u);
  size_t before = 0;
  for (const size_t now : tools) {
    EXPECT_LE(now - before, detail::kAppliedEvents) << ::testing::PrintToString(tools);
    before = now;
  }
}

TEST_F(TurnTest, DenyingACallKeepsItFromRunningAndTellsTheModel) {
  model.script({Reply{"", {{"call_1", "note_down", "{}"}}, "tool_use"}, Reply{"Fine, I won't."}});
  Session& s = startTurns();
  ASSERT_TRUE(s.send("Note it", false));
  ASSERT_TRUE(spinUntil([&] { return s.pendingApproval().has_value(); }));
  s.answerApproval(ApprovalChoice::deny);
  ASSERT_TRUE(spinUntil([&] { return !s.front().isRunning(); }));

  EXPECT_TRUE(tools->runs().empty());
  EXPECT_EQ(rows<TranscriptItem::Tool>(s.front())[0].tool()->status, ToolStatus::failed);
  EXPECT_NE(lastToolResult(model.bodies().at(1)).find(std::string(AgentLoop::deniedMessage)), std::string::npos);
}

TEST_F(TurnTest, AlwaysAllowStoresTheNameAndTheNextCallOfTheTurnIsNotAsked) {
  model.script({Reply{"", {{"call_1", "note_down", "{}"}}, "tool_use"},
                Reply{"", {{"call_2", "note_down", "{}"}}, "tool_use"}, Reply{"Both noted."}});
  Session& s = startTurns();
  ASSERT_TRUE(s.send("Two notes", false));
  ASSERT_TRUE(spinUntil([&] { return s.pendingApproval().has_value(); }));
  s.answerApproval(ApprovalChoice::alwaysAllow);
  EXPECT_EQ(s.settings().alwaysAllowedTools, std::vector<std::string>{"note_down"});
  EXPECT_EQ(stored().alwaysAllowedTools, std::vector<std::string>{"note_down"});

  ASSERT_TRUE(spinUntil([&] { return !s.front().isRunning(); }));
  EXPECT_EQ(tools->runs().size(), 2u);
  EXPECT_EQ(rows<TranscriptItem::Assistant>(s.front()).back().text, "Both noted.");
}

TEST_F(TurnTest, AlwaysAllowingADangerousToolAllowsItOnceAndStoresNothing) {
  model.script({Reply{"", {{"c1", "wipe_disk", "{}"}}, "tool_use"}, Reply{"", {{"c2", "wipe_disk", "{}"}}, "tool_use"},
                Reply{"Asked twice."}});
  Session& s = startTurns();
  ASSERT_TRUE(s.send("Wipe", false));
  ASSERT_TRUE(spinUntil([&] { return s.pendingApproval().has_value(); }));
  s.answerApproval(ApprovalChoice::alwaysAllow);
  EXPECT_TRUE(s.settings().alwaysAllowedTools.empty());
  ASSERT_TRUE(spinUntil([&] { return s.pendingApproval().has_value(); }));  // asked again
  s.answerApproval(ApprovalChoice::allow);
  ASSERT_TRUE(spinUntil([&] { return !s.front().isRunning(); }));
  EXPECT_EQ(tools->runs().size(), 2u);
}

TEST_F(TurnTest, DenyingAPrivateReadAsksTheModelToShowTheItemInstead) {
  model.script({Reply{"", {{"c1", "memory_read_private", R"({"id":"ITEM-1"})"}}, "tool_use"}, Reply{"Here it is."}});
  Session& s = startTurns();
  ASSERT_TRUE(s.send("Show my passport", false));
  ASSERT_TRUE(spinUntil([&] { return s.pendingApproval().has_value(); }));
  s.answerApproval(ApprovalChoice::deny);
  ASSERT_TRUE(spinUntil([&] { return !s.front().isRunning(); }));
  EXPECT_TRUE(tools->runs().empty());
  EXPECT_NE(lastToolResult(model.bodies().at(1)).find("Show it to them instead: put memory-item:ITEM-1 on a line"),
            std::string::npos);
}

TEST_F(TurnTest, StopDuringAQuestionDeniesItOnceAndTheChatRests) {
  model.script({Reply{"", {{"call_1", "wipe_disk", "{}"}}, "tool_use"}, Reply{"Stopped."}});
  Session& s = startTurns();
  ASSERT_TRUE(s.send("Wipe it", false));
  ASSERT_TRUE(spinUntil([&] { return s.pendingApproval().has_value(); }));

  s.stop();
  EXPECT_FALSE(s.front().pendingApproval());  // the card goes at once
  EXPECT_TRUE(s.front().stopping);
  ASSERT_TRUE(spinUntil([&] { return !s.front().isRunning(); }));
  EXPECT_TRUE(tools->runs().empty());
  EXPECT_FALSE(s.front().stopping);
  EXPECT_FALSE(s.front().turn);
  EXPECT_EQ(savedHistory(s.front().id()), s.front().history);
}

TEST_F(TurnTest, AFailureShowsOneNoticeWithItsActionAndRetryRunsTheSameHistoryAgain) {
  model.script({Reply{.status = 401}, Reply{"Now it works."}});
  Session& s = startTurns();
  ASSERT_TRUE(sendAndWait("Hello"));

  ChatRun& run = s.front();
  auto notices = rows<TranscriptItem::Notice>(run);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].text, "The API key was rejected. Check it in Settings.");
  EXPECT_EQ(std::get<TranscriptItem::Notice>(notices[0].kind).action, NoticeAction::openSettings());
  EXPECT_EQ(run.history.size(), 1u);

  s.continueTurn();  // the same as retry
  EXPECT_TRUE(rows<TranscriptItem::Notice>(run).empty());
  ASSERT_TRUE(spinUntil([&] { return !run.isRunning(); }));
  EXPECT_EQ(rows<TranscriptItem::Assistant>(run).back().text, "Now it works.");
  ASSERT_EQ(run.history.size(), 2u);
  EXPECT_EQ(rows<TranscriptItem::User>(run).size(), 1u);

  // Nothing to retry: the last message is the assistant's.
  s.retry();
  EXPECT_FALSE(run.isRunning());
}

// A reply whose body ends in the middle of an event is kept as far as it came, marked as cut
// short, with Retry; a reply that only lacks its last event is whole.
TEST_F(TurnTest, AReplyCutOffMidEventIsMarkedCutShortWithRetry) {
  model.script({Reply{.text = "Half a reply, then the rest.", .cutMidEvent = true}, Reply{"Now it works."}});
  Session& s = startTurns();
  ASSERT_TRUE(sendAndWait("Hello"));

  ChatRun& run = s.front();
  const auto notices = rows<TranscriptItem::Notice>(run);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].text, "The reply was cut short here: the server stopped sending in the middle of it.");
  EXPECT_EQ(std::get<TranscriptItem::Notice>(notices[0].kind).action, NoticeAction::retry());
  const auto replies = rows<TranscriptItem::Assistant>(run);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].text, "Half a reply, \n\n\u2026 (cut short)");
  ASSERT_EQ(run.history.size(), 2u);
  EXPECT_EQ(*run.history[1].content.at(0).textValue(), "Half a reply, \n\n\u2026 (cut short)");

  s.retry();
  ASSERT_TRUE(spinUntil([&] { return !run.isRunning(); }));
  EXPECT_TRUE(rows<TranscriptItem::Notice>(run).empty());
  ASSERT_EQ(rows<TranscriptItem::Assistant>(run).size(), 1u);
  EXPECT_EQ(rows<TranscriptItem::Assistant>(run)[0].text, "Now it works.");
}

// A reply past the most a chat keeps is cut, marked as cut where it ends (so it reads so after a
// restart too), and Retry asks again from the user's message, without the cut reply.
TEST_F(TurnTest, AReplyCutAtTheCapIsMarkedAndRetryAsksAgainWithoutIt) {
  model.script({Reply{.text = std::string(64 * 1024 - 2, 'a') + ". ", .endless = true}, Reply{"Now it works."}});
  Session& s = startTurns();
  ASSERT_TRUE(sendAndWait("Hello"));

  ChatRun& run = s.front();
  const auto notices = rows<TranscriptItem::Notice>(run);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].text, AgentLoop::replyTooLongMessage);
  EXPECT_EQ(std::get<TranscriptItem::Notice>(notices[0].kind).action, NoticeAction::retry());
  ASSERT_EQ(run.history.size(), 2u);
  const std::string kept = *run.history[1].content.at(0).textValue();
  const std::string mark = "\n\n\u2026 (cut short)";
  EXPECT_EQ(kept.size(), AgentLoop::maxReplyText + mark.size());
  EXPECT_TRUE(kept.ends_with(mark)) << kept.substr(kept.size() - std::min<size_t>(kept.size(), 40));
  s.settleSaves();
  EXPECT_EQ(savedHistory(run.id()), run.history);

  s.retry();
  ASSERT_TRUE(run.isRunning());
  EXPECT_TRUE(rows<TranscriptItem::Notice>(run).empty());
  ASSERT_TRUE(spinUntil([&] { return !run.isRunning(); }));
  const auto replies = rows<TranscriptItem::Assistant>(run);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].text, "Now it works.");
  ASSERT_EQ(run.history.size(), 2u);
  EXPECT_EQ(*run.history[1].content.at(0).textValue(), "Now it works.");
  ASSERT_EQ(model.bodies().size(), 2u);
  EXPECT_EQ(model.bodies()[1].get("messages")->arrayValue()->size(), 1u) << "the cut reply went out again";
  s.settleSaves();
  EXPECT_EQ(savedHistory(run.id()), run.history);
  // The new reply is whole: nothing more to retry.
  s.retry();
  EXPECT_FALSE(run.isRunning());
  EXPECT_EQ(run.history.size(), 2u);
}

// The text of each message a request body sent, its text blocks joined.
std::vector<std::string> sentTexts(const JSONValue& body) {
  std::vector<std::string> out;
  for (const JSONValue& message : *body.get("messages")->arrayValue()) {
    const JSONValue* content = message.get("content");
    std::string text;
    if (content->stringValue()) text = *content->stringValue();
    if (content->arrayValue()) {
      for (const JSONValue& block : *content->arrayValue()) {
        if (block.get("text") && block.get("text")->stringValue()) text += *block.get("text")->stringValue();
      }
    }
    out.push_back(std::move(text));
  }
  return out;
}

// After a reply cut at the cap the chat goes on: later requests carry only the cut reply's
// start and its mark, while the chat keeps it whole. Read back after a restart, a cut reply
// last in the chat brings back its notice and Retry, which asks again without it; a reply
// stopped by quitting, marked the same, does not.
TEST_F(TurnTest, AfterAReplyCutAtTheCapTheChatGoesOnAndARestartKeepsItsRetry) {
  const std::string mark = "\n\n\u2026 (cut short)";
  const Reply endless{.text = std::string(64 * 1024 - 2, 'a') + ". ", .endless = true};
  model.script({endless, Reply{"Fine."}, endless, Reply{"Now it works."}});
  Session& s = startTurns();
  ASSERT_TRUE(sendAndWait("Hello"));
  ASSERT_TRUE(sendAndWait("And now?"));
  ChatRun& run = s.front();
  EXPECT_EQ(rows<TranscriptItem::Assistant>(run).back().text, "Fine.");
  EXPECT_TRUE(rows<TranscriptItem::Notice>(run).empty());
  ASSERT_EQ(run.history.size(), 4u);
  EXPECT_EQ(run.history[1].content.at(0).textValue()->size(), AgentLoop::maxReplyText + mark.size())
      << "the chat keeps the cut reply whole";
  ASSERT_EQ(model.bodies().size(), 2u);
  auto sent = sentTexts(model.bodies()[1]);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_TRUE(sent[1].starts_with("aaaa"));
  EXPECT_TRUE(sent[1].ends_with(mark));
  EXPECT_LE(sent[1].size(), 100u * 1024) << "the cut reply went out whole";
  EXPECT_TRUE(sent[2].ends_with("And now?")) << sent[2];

  ASSERT_TRUE(sendAndWait("Once more"));
  ASSERT_EQ(rows<TranscriptItem::Notice>(run).size(), 1u);
  const std::string chat = run.id();
  s.settleSaves();
  session.reset();
  Session& again = startTurns();
  ChatRun& reopened = again.front();
  ASSERT_EQ(reopened.id(), chat);
  ASSERT_TRUE(spinUntil([&] { return !reopened.loading(); }));
  auto notices = rows<TranscriptItem::Notice>(reopened);
  ASSERT_EQ(notices.size(), 1u) << "the cut notice went with the restart";
  EXPECT_EQ(notices[0].text, AgentLoop::replyTooLongMessage);
  EXPECT_EQ(std::get<TranscriptItem::Notice>(notices[0].kind).action, NoticeAction::retry());
  EXPECT_TRUE(rows<TranscriptItem::Assistant>(reopened).back().text.ends_with(mark));

  again.retry();
  ASSERT_TRUE(reopened.isRunning());
  ASSERT_TRUE(spinUntil([&] { return !reopened.isRunning(); }));
  EXPECT_TRUE(rows<TranscriptItem::Notice>(reopened).empty());
  const auto replies = rows<TranscriptItem::Assistant>(reopened);
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies.back().text, "Now it works.");
  ASSERT_EQ(model.bodies().size(), 4u);
  sent = sentTexts(model.bodies()[3]);
  ASSERT_EQ(sent.size(), 5u) << "the cut reply went out again";
  EXPECT_TRUE(sent[4].ends_with("Once more")) << sent[4];
  ASSERT_EQ(reopened.history.size(), 6u);
  EXPECT_EQ(savedHistory(chat), reopened.history);

  // Stopped by quitting, a reply is marked the same but far from the cap: no notice.
  const std::vector<Message> stopped = {Message{Role::user, {ContentBlock::text("Tell me")}},
                                        Message{Role::assistant, {ContentBlock::text("Once upon" + mark)}}};
  ASSERT_TRUE(conversations->saveHistory(stopped, chat).has_value());
  session.reset();
  Session& third = startTurns();
  ASSERT_TRUE(spinUntil([&] { return !third.front().loading(); }));
  EXPECT_EQ(third.front().history, stopped);
  EXPECT_TRUE(rows<TranscriptItem::Notice>(third.front()).empty());
}

TEST_F(TurnTest, TheToolStepsOfATurnCutAtTheCapAreShortenedInLaterRequests) {
  const std::string mark = "\n\n\u2026 (cut short)";
  const Reply endless{.text = std::string(64 * 1024 - 2, 'b') + ". ", .endless = true};
  model.script({Reply{std::string(3u << 20, 'a'), {{"call_a", "look_up", "{}"}}, "tool_use"}, endless, Reply{"Fine."}});
  Session& s = startTurns();
  ASSERT_TRUE(sendAndWait("Hello"));
  ASSERT_TRUE(sendAndWait("And now?"));
  ASSERT_EQ(model.bodies().size(), 3u);
  const auto sent = sentTexts(model.bodies()[2]);
  ASSERT_GE(sent.size(), 4u);
  EXPECT_TRUE(sent.back().ends_with("And now?")) << sent.back().substr(0, 80);
  for (size_t i = 1; i + 1 < sent.size(); ++i) {
    EXPECT_LE(sent[i].size(), 100u * 1024) << "message " << i << " went out whole";
    if (sent[i].starts_with("a") || sent[i].starts_with("b")) EXPECT_TRUE(sent[i].ends_with(mark)) << i;
  }
  EXPECT_EQ(s.front().history[1].content.at(0).textValue()->size(), 3u << 20) << "the chat keeps the step whole";
}

TEST_F(TurnTest, NoPersonaGivesItsNoticeAndNoTurn) {
  packs = {};
  Session& s = startTurns();
  ASSERT_TRUE(s.send("Hello", false));
  EXPECT_FALSE(s.front().isRunning());
  const auto notices = rows<TranscriptItem::Notice>(s.front());
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].text, "No persona is loaded. Check the packs in Settings.");
  EXPECT_TRUE(model.server.requests().empty());
}

TEST_F(TurnTest, TwoChatsRunTheirTurnsAtOnce) {
  model.script({Reply{"", {{"call_a", "look_up", "{}"}}, "tool_use"}, Reply{"", {{"call_b", "look_up", "{}"}}, "tool_use"},
                Reply{"First done."}, Reply{"Second done."}});
  Session& s = startTurns();
  const std::string first = s.settings().activeSessionID;
  model.hold();
  ASSERT_TRUE(s.send("One", false));
  const auto second = s.newSession(s.settings().activeAssistant().id);
  ASSERT_TRUE(second);
  ASSERT_NE(*second, first);
  ASSERT_TRUE(s.send("Two", false));
  // Both requests are at the server together.
  ASSERT_TRUE(spinUntil([&] { return model.waiting() == 2; }));
  EXPECT_EQ(s.runningChats().size(), 2u);
  model.open();
  ASSERT_TRUE(spinUntil([&] { return s.runningChats().empty(); }));

  std::set<std::string> scopes;
  for (const auto& run : tools->runs()) scopes.insert(run.scope->chat);
  EXPECT_EQ(scopes, (std::set<std::string>{first, *second}));
  EXPECT_EQ(savedHistory(first).size(), 4u);
  EXPECT_EQ(savedHistory(*second).size(), 4u);
}

TEST_F(TurnTest, ASessionGoneMidQuestionDeniesItAndNothingIsTouched) {
  model.script({Reply{"", {{"call_1", "note_down", "{}"}}, "tool_use"}, Reply{"Ok."}});
  startTurns();
  ASSERT_TRUE(session->send("Note", false));
  ASSERT_TRUE(spinUntil([&] { return session->pendingApproval().has_value(); }));
  const AgentTurn turn = *session->front().turn;
  session.reset();

  // The question was answered deny and the loop ended its stream, whoever read it.
  ASSERT_TRUE(spinUntil([&] { return turn.events->isClosed(); }));
  EXPECT_TRUE(tools->runs().empty());
  for (int i = 0; i < 5; ++i) spin();  // events posted for the gone session are dropped
}

// A turn cut off by quitting, wherever it stood, leaves the user's message answered by what
// was shown of the reply and the cut-short mark, after a restart too; the next request carries
// a well-formed history.
TEST_F(TurnTest, ATurnCutOffByQuittingIsMarkedWhereverItStood) {
  const std::string mark = "\u2026 (cut short)";
  struct Case {
    std::string name;
    Reply reply;
    bool held;          // the request never answered
    bool question;      // quit while the card asks
    std::string kept;   // the reply kept, empty for "starts with text and ends with the mark"
  };
  const std::vector<Case> cases = {
      {"a question after text", Reply{"Let me write that down.", {{"call_1", "note_down", "{}"}}, "tool_use"}, false,
       true, "Let me write that down.\n\n" + mark},
      {"a question with no text", Reply{"", {{"call_1", "note_down", "{}"}}, "tool_use"}, false, true, mark},
      {"a request not answered yet", Reply{"Late."}, true, false, mark},
      {"a reply streaming", Reply{.text = std::string(1000, 'a'), .endless = true}, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session.reset();
    model.script({c.reply, Reply{"Back again."}});
    if (c.held) model.hold();
    Session& s = startTurns();
    ASSERT_TRUE(s.newSession(s.settings().activeAssistant().id));
    const std::string chat = s.settings().activeSessionID;
    ASSERT_TRUE(s.send("Note the milk", false));
    if (c.question) ASSERT_TRUE(spinUntil([&] { return s.pendingApproval().has_value(); }));
    if (c.held) ASSERT_TRUE(spinUntil([&] { return model.waiting() == 1; }));
    if (c.kept.empty()) {
      ASSERT_TRUE(spinUntil([&] { return !rows<TranscriptItem::Assistant>(s.front()).empty(); }));
    }
    session.reset();
    model.open();

    Session& again = startTurns();
    ChatRun& reopened = again.front();
    ASSERT_EQ(reopened.id(), chat);
    ASSERT_TRUE(spinUntil([&] { return !reopened.loading(); }));
    ASSERT_EQ(reopened.history.size(), 2u);
    EXPECT_EQ(reopened.history[0].role, Role::user);
    EXPECT_EQ(reopened.history[1].role, Role::assistant);
    const auto replies = rows<TranscriptItem::Assistant>(reopened);
    ASSERT_EQ(replies.size(), 1u) << "no reply shown under the message";
    if (c.kept.empty()) {
      EXPECT_TRUE(replies[0].text.starts_with("aaaa"));
      EXPECT_TRUE(replies[0].text.ends_with("\n\n" + mark));
    } else {
      EXPECT_EQ(replies[0].text, c.kept);
    }
    EXPECT_TRUE(rows<TranscriptItem::Tool>(reopened).empty());

    // The chat goes on: the next request alternates user and assistant, with no call unanswered.
    const size_t before = model.bodies().size();
    ASSERT_TRUE(sendAndWait("And the eggs"));
    EXPECT_EQ(rows<TranscriptItem::Assistant>(reopened).back().text, "Back again.");
    const auto sent = sentTexts(model.bodies().at(before));
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(sent[1].ends_with(mark)) << sent[1];
    EXPECT_TRUE(lastToolResult(model.bodies().at(before)).empty());
  }
}

TEST_F(TurnTest, AChatClosedWhileItsTurnRunsIsEndedAndNotSaved) {
  model.script({Reply{"", {{"call_1", "note_down", "{}"}}, "tool_use"}, Reply{"Ok."}});
  Session& s = startTurns();
  const std::string first = s.settings().activeSessionID;
  ASSERT_TRUE(s.newSession(s.settings().activeAssistant().id));
  const std::string second = s.settings().activeSessionID;
  ASSERT_TRUE(s.send("Note", false));
  ASSERT_TRUE(spinUntil([&] { return s.pendingApproval().has_value(); }));
  s.updateSettings([&](AppSettings& settings) { settings.closeSession(second); });
  EXPECT_EQ(s.settings().activeSessionID, first);
  EXPECT_FALSE(s.chats().contains(second));
  for (int i = 0; i < 50; ++i) spin();
  EXPECT_TRUE(tools->runs().empty());
  EXPECT_FALSE(conversations->loadHistory(second));
}

TEST_F(TurnTest, ARunningChatKeepsSavingAfterTheChatKeepingMoved) {
  model.script({Reply{"", {{"call_1", "note_down", "{}"}}, "tool_use"}, Reply{"Saved anyway."}, Reply{"Again."}});
  Session& s = startTurns();
  ASSERT_TRUE(s.send("Note", false));
  ASSERT_TRUE(spinUntil([&] { return s.pendingApproval().has_value(); }));
  ++s.chatsKeptIn;  // the place of the chats changed while this chat ran
  s.answerApproval(ApprovalChoice::allow);
  ASSERT_TRUE(spinUntil([&] { return !s.front().isRunning(); }));
  EXPECT_EQ(savedHistory(s.front().id()).size(), 4u);

  ASSERT_TRUE(sendAndWait("And now?"));
  EXPECT_EQ(savedHistory(s.front().id()).size(), 6u);
}

TEST_F(TurnTest, EditPreviewsAreReviewedAndAChangedTextReachesTheTool) {
  model.script({Reply{"", {{"call_1", "edit_file", R"({"path":"a.txt","old_text":"a","new_text":"b"})"}}, "tool_use"},
                Reply{"Edited."}});
  Session& s = startTurns();
  int pending = 0;
  int settled = 0;
  s.onEditPending = [&] { ++pending; };
  s.onEditSettled = [&] { ++settled; };
  // Planning an edit reads the project's file: never on the main thread.
  auto plannedOn = std::make_shared<std::atomic<std::thread::id>>();
  s.turnParts.previewEdit = [plannedOn](const ToolCall& call) -> std::optional<std::expected<EditPreview, std::string>> {
    if (call.name != "edit_file") return std::nullopt;
    plannedOn->store(std::this_thread::get_id());
    return EditPreview{"proj", "a.txt", false, "a", "b", 1, {}, {}};
  };
  ASSERT_TRUE(s.send("Edit it", false));
  ASSERT_TRUE(spinUntil([&] { return s.pendingApproval().has_value(); }));
  EXPECT_TRUE(s.front().pendingEdit);
  EXPECT_NE(plannedOn->load(), std::thread::id());
  EXPECT_NE(plannedOn->load(), std::this_thread::get_id());
  EXPECT_FALSE(s.awaitsSpokenAnswer());
  EXPECT_FALSE(s.answerApproval(std::string("yes")));
  EXPECT_EQ(pending, 1);

  s.applyEdit("c");
  EXPECT_EQ(settled, 1);
  ASSERT_TRUE(spinUntil([&] { return !s.front().isRunning(); }));
  ASSERT_EQ(tools->runs().size(), 1u);
  EXPECT_EQ(*tools->runs()[0].call.arguments.get("new_text")->stringValue(), "c");
  EXPECT_EQ(*tools->runs()[0].call.arguments.get("path")->stringValue(), "a.txt");
}

// An applied change the tool could not make is said in the chat, with the tool's reason; one
// that was made adds nothing.
TEST_F(TurnTest, AnAppliedChangeThatFailsIsToldInTheChat) {
  const auto notices = [](const ChatRun& run) {
    std::vector<std::string> texts;
    for (const TranscriptItem& item : run.items()) {
      if (std::holds_alternative<TranscriptItem::Notice>(item.kind)) texts.push_back(item.text);
    }
    return texts;
  };
  struct Row {
    const char* name;
    const char* oldText;
    std::vector<std::string> said;
  };
  const Row rows[] = {
      {"edited outside meanwhile", "gone",
       {"The change to proj/a.txt was not applied. The text to replace is no longer in a.txt."}},
      {"applied", "a", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string arguments = std::string(R"({"path":"a.txt","old_text":")") + row.oldText + R"(","new_text":"b"})";
    model.script({Reply{"", {{"call_1", "edit_file", arguments}}, "tool_use"}, Reply{"Done."}});
    Session& s = startTurns();
    s.turnParts.previewEdit = [](const ToolCall& call) -> std::optional<std::expected<EditPreview, std::string>> {
      if (call.name != "edit_file") return std::nullopt;
      return EditPreview{"proj", "a.txt", false, "a", "b", 1, {}, {}};
    };
    ASSERT_TRUE(s.send("Edit it", false));
    ASSERT_TRUE(spinUntil([&] { return s.front().pendingEdit.has_value(); }));
    s.applyEdit("b");
    ASSERT_TRUE(spinUntil([&] { return !s.front().isRunning(); }));
    EXPECT_EQ(notices(s.front()), row.said);
  }
}

TEST_F(TurnTest, AnUnplannableEditIsRefusedWithoutAQuestion) {
  model.script({Reply{"", {{"call_1", "edit_file", "{}"}}, "tool_use"}, Reply{"Sorry."}});
  Session& s = startTurns();
  s.turnParts.previewEdit = [](const ToolCall&) -> std::optional<std::expected<EditPreview, std::string>> {
    return std::unexpected(std::string("The file is gone."));
  };
  ASSERT_TRUE(sendAndWait("Edit it"));
  EXPECT_TRUE(tools->runs().empty());
  EXPECT_NE(lastToolResult(model.bodies().at(1)).find("This change can't be made: The file is gone."), std::string::npos);
}

TEST_F(TurnTest, ASpokenAnswerIsKeptAsASpokenRowAndOtherWordsRefuseWithThem) {
  model.script({Reply{"", {{"call_1", "note_down", "{}"}}, "tool_use"}, Reply{"Changed."}});
  Session& s = startTurns();
  ASSERT_TRUE(s.send("Note", false));
  ASSERT_TRUE(spinUntil([&] { return s.pendingApproval().has_value(); }));
  EXPECT_TRUE(s.awaitsSpokenAnswer());
  EXPECT_FALSE(s.answerApproval(std::string("  \n")));
  EXPECT_TRUE(s.answerApproval(std::string(" make it eggs ")));
  EXPECT_FALSE(s.awaitsSpokenAnswer());
  const auto users = rows<TranscriptItem::User>(s.front());
  EXPECT_EQ(users.back().text, "make it eggs");
  EXPECT_TRUE(users.back().spoken);
  ASSERT_TRUE(spinUntil([&] { return !s.front().isRunning(); }));
  EXPECT_NE(lastToolResult(model.bodies().at(1)).find("Asked to confirm, they said: \\\"make it eggs\\\""),
            std::string::npos);
}

TEST(LastTurn, PicksTheLastQuestionAndItsVisibleAnswer) {
  const auto user = [](std::vector<ContentBlock> blocks) { return Message{Role::user, std::move(blocks)}; };
  const auto assistant = [](std::vector<ContentBlock> blocks) { return Message{Role::assistant, std::move(blocks)}; };
  const ToolCall call{"c1", "look_up", JSONValue::object({})};

  const std::vector<Message> withTools{
      user({ContentBlock::context("date"), ContentBlock::text("What's on?")}),
      assistant({ContentBlock::toolCall(call)}),
      user({ContentBlock::toolResult(ToolResult{"c1", "nothing", false})}),
      assistant({ContentBlock::text("Nothing today.\nUSED: [a1], [b2]")}),
  };
  const auto last = Session::lastTurn(withTools);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->asked, "What's on?");
  EXPECT_EQ(last->answered, "Nothing today.");
  EXPECT_TRUE(last->usedTools);
  EXPECT_EQ(last->looked, (std::vector<std::string>{"a1", "b2"}));

  EXPECT_FALSE(Session::lastTurn({}));
  EXPECT_FALSE(Session::lastTurn({user({ContentBlock::text("Hi")})}));
  EXPECT_FALSE(Session::lastTurn({user({ContentBlock::text("Hi")}), assistant({ContentBlock::text("USED: [a1]")})}));
}

TEST(ChatDay, RunsFromFourToFour) {
  using namespace std::chrono;
  const auto at = [](int hour) { return sys_days(year(2026) / March / day(6)) + hours(hour) - hours(1); };  // Berlin is UTC+1
  EXPECT_EQ(Session::chatDay(at(3), "Europe/Berlin"), "2026-03-05");
  EXPECT_EQ(Session::chatDay(at(4), "Europe/Berlin"), "2026-03-06");
  EXPECT_EQ(Session::chatDay(at(5), "Europe/Berlin"), "2026-03-06");
}

// Settings lost with a damaged preferences file are told in the chat in front at every start
// until the user sends a message under the notice; a start ended before that tells it again.
TEST_F(TurnTest, SettingsLostAreToldAtEachStartUntilAMessageIsSentUnderTheNotice) {
  const auto file = folder / "Preferences.json";
  ASSERT_TRUE(writeFileAtomically(file, "{\"settings\": {\"$data\": \"eyJ").has_value());
  const auto restart = [&]() -> Session& {
    session.reset();
    preferences = std::make_shared<Preferences>(file);
    store = std::make_shared<SettingsStore>(preferences, "settings");
    return startTurns();
  };
  const auto told = [&](Session& s) {
    return std::ranges::count_if(rows<TranscriptItem::Notice>(s.front()), [](const TranscriptItem& item) {
      return item.text.starts_with("Some of your saved settings couldn't be read");
    });
  };
  EXPECT_EQ(told(restart()), 1);
  // Ended with nothing sent, though its settings were written as a launch writes them.
  store->save(session->settings());
  ASSERT_TRUE(Preferences(file).value("settings"));
  Session& second = restart();
  EXPECT_EQ(told(second), 1) << "not told again after a start that ended first";

  model.script({Reply{"Hi."}});
  ASSERT_TRUE(sendAndWait("Hello"));
  ASSERT_TRUE(spinUntil([&] { return !Preferences(file).keptAside(); }));
  EXPECT_EQ(told(restart()), 0);
}

}  // namespace
}  // namespace tovik::testing
