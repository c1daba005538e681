/*
 * Drives AgentLoop with scripted model replies and checks each turn from outside. A test hands
 * replies to runTurn, or to start when it has to read, cancel or answer in the middle, and the
 * loop takes one reply for each request. The turn's events come back as short strings whose order
 * matters, while the scripted back end, the tools and the approver keep records to compare. Tests
 * that cancel first wait on an event, latch or promise, so the cancel lands at a known point and
 * not wherever the threads happen to be.
 */
#include "AgentKit/AgentLoop.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <latch>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "AgentKit/Fixture.h"
#include "Storage/ConversationStore.h"
#include "../Storage/TempFolder.h"
#include "support/ProcessThreads.h"

namespace tovik::testing {
namespace {

using Strings = std::vector<std::string>;
// The string form of a failed turn: "failed:", the kind of error, then its text. Two rows of
// EmptyReplies expect it.
const std::string kEmptyReply = "failed:bad response: The server sent an empty reply. Check the base URL and model.";

class AgentLoopTest : public AgentLoopFixture {
 protected:
  // The two tools differ in risk on purpose: a call to lookup runs without asking, while a call to
  // edit goes through the approver and adds a "pending:" event before "started:".
  void SetUp() override {
    tools->add("lookup", RiskLevel::read, "found");
    tools->add("edit", RiskLevel::write, "edited");
  }
};

// The step limit is tested before the first request, so with 0 steps the scripted reply stays
// unused and the turn ends without a message.
TEST_F(AgentLoopTest, ZeroStepsEndsAtOnceWithoutAsking) {
  maxSteps = 0;
  EXPECT_EQ(runTurn({text("never")}), Strings{"end:stepLimit"});
  EXPECT_TRUE(brain->requests().empty());
}

// A finished event does not end the reply: "lo" arrives after the first one and still joins "Hel"
// in one block. A finished event without usage reports nothing, so three of them give two usage
// events, 3/4 and 5/6, which are not summed.
TEST_F(AgentLoopTest, TextDeltasJoinIntoOneBlockAndEveryUsageIsReported) {
  Reply reply{{BrainEvent::textDelta("Hel"), BrainEvent::finished(std::nullopt), BrainEvent::textDelta("lo"),
               BrainEvent::finished(TokenUsage{3, 4}), BrainEvent::finished(TokenUsage{5, 6})}};
  EXPECT_EQ(runTurn({reply}),
            (Strings{"text:Hel", "text:lo", "usage:3/4", "usage:5/6", "message:assistant[text(Hello)]", "end:completed"}));
  auto requests = brain->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].system, "system");
  EXPECT_EQ(requests[0].model, "model");
  // Nothing is appended before the first request, so it carries exactly the history the turn was
  // given.
  EXPECT_EQ(requests[0].messages, history);
}

// Text on both sides of a call stays in two blocks, because the order of the reply is kept. The
// tool starts after the whole reply was read, hence "text:B" before "started:c1", and the
// assistant message is appended once its results are there, directly followed by them.
TEST_F(AgentLoopTest, ToolStepThenAnswerInOrderAcrossSteps) {
  Reply first{{BrainEvent::textDelta("A"), BrainEvent::toolCall(call("c1", "lookup")), BrainEvent::textDelta("B"),
               BrainEvent::providerBlock(JSONValue::object({{"sig", "x"}}))}};
  EXPECT_EQ(runTurn({first, text("done")}),
            (Strings{"text:A", "text:B", "started:c1", "finished:c1=found",
                     "message:assistant[text(A),call(c1),text(B),data]", "message:user[result(c1)]", "text:done",
                     "message:assistant[text(done)]", "end:completed"}));
  auto requests = brain->requests();
  ASSERT_EQ(requests.size(), 2u);
  // Three messages: the single one of the history, the assistant's reply with its call, and the
  // user message that holds the result.
  ASSERT_EQ(requests[1].messages.size(), 3u);
  EXPECT_EQ(requests[1].messages[0], history[0]);
  EXPECT_EQ(requests[1].messages[2].role, Message::Role::user);
  // The last field tells whether the result is an error; false here, true for a refused call.
  EXPECT_EQ(requests[1].messages[2].content[0],
            ContentBlock::toolResult(ToolResult{"c1", "found", false}));
  // System, tools and model are the same for every step.
  EXPECT_EQ(requests[1].tools, requests[0].tools);
  EXPECT_EQ(requests[1].system, requests[0].system);
}

// A call is finished before the next one starts. All three share one assistant message and one
// user message, with the results in the order of the calls.
TEST_F(AgentLoopTest, CallsRunOneAfterAnotherInReplyOrder) {
  EXPECT_EQ(runTurn({calls({call("c1", "lookup"), call("c2", "lookup"), call("c3", "lookup")}), text("ok")}),
            (Strings{"started:c1", "finished:c1=found", "started:c2", "finished:c2=found", "started:c3",
                     "finished:c3=found", "message:assistant[call(c1),call(c2),call(c3)]",
                     "message:user[result(c1),result(c2),result(c3)]", "text:ok", "message:assistant[text(ok)]",
                     "end:completed"}));
  auto runs = tools->runs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].id, "c1");
  EXPECT_EQ(runs[2].id, "c3");
}

// A model asking for thousands of calls at once: the first calls run or are asked about as
// always, each one past the cap is answered with an error the model reads and neither runs
// nor asks.
TEST_F(AgentLoopTest, CallsPastTheCapOfAStepAreAnsweredWithoutRunningOrAsking) {
  // Taken from the loop itself, so the test follows a change of the cap. The checks below need an
  // even cap, as the call at index cap - 1 has to be an edit.
  const size_t cap = AgentLoop::maxCallsPerStep;
  std::vector<ToolCall> many;
  // Even indexes are lookups, odd ones are edits, so calls that run freely and calls that ask
  // alternate on both sides of the cap.
  for (size_t i = 0; i < cap + 3000; ++i) many.push_back(call("c" + std::to_string(i), i % 2 ? "edit" : "lookup"));
  const auto events = runTurn({calls(many), text("ok")});

  EXPECT_EQ(tools->runs().size(), cap);
  // Half of the calls within the cap are edits and ask: with a cap of 4 these would be c1 and c3.
  // An edit past the cap would raise this number if it were put to the approver.
  EXPECT_EQ(approver.requests().size(), cap / 2);
  // "!=" in place of "=" marks a finished call whose result is an error.
  const std::string refused = "!=" + std::string(AgentLoop::tooManyCallsMessage);
  // Counted from the end: the last finished call, the assistant message, its results, "text:ok",
  // the second assistant message and "end:completed" make six, so size - 6 is the last refused
  // call.
  EXPECT_EQ(events.at(events.size() - 6), "finished:c" + std::to_string(cap + 2999) + refused);
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [&](const std::string& e) { return e.ends_with(refused); }), 3000);
  const auto requests = brain->requests();
  ASSERT_EQ(requests.size(), 2u);
  const Message& answers = requests[1].messages.back();
  // Refused calls get a result too: the model finds one answer for each call it made, in order.
  ASSERT_EQ(answers.content.size(), cap + 3000);
  // The two sides of the border: index cap - 1 is the last call that ran, index cap the first one
  // refused.
  EXPECT_EQ(answers.content[cap - 1], ContentBlock::toolResult(ToolResult{"c" + std::to_string(cap - 1), "edited", false}));
  EXPECT_EQ(answers.content[cap], ContentBlock::toolResult(ToolResult{"c" + std::to_string(cap),
                                                                       std::string(AgentLoop::tooManyCallsMessage), true}));
}

// The limit counts requests to the model, not tool runs. The last permitted step still runs its
// calls and appends the results, so no call is left in the chat without its answer.
TEST_F(AgentLoopTest, OneStepLimitStillRunsTheToolsAndAppendsTheirResults) {
  maxSteps = 1;
  EXPECT_EQ(runTurn({calls({call("c1", "lookup")})}),
            (Strings{"started:c1", "finished:c1=found", "message:assistant[call(c1)]", "message:user[result(c1)]",
                     "end:stepLimit"}));
  EXPECT_EQ(brain->requests().size(), 1u);
}

// The script's last reply is given again for every further request, so one tool reply keeps the
// model asking until the limit of 12 stops the turn. The reused id "c" does no harm, as each step
// has its own results.
TEST_F(AgentLoopTest, TwelveStepsAtMost) {
  auto events = runTurn({calls({call("c", "lookup")})});  // the model asks for a tool every time
  EXPECT_EQ(brain->requests().size(), 12u);
  EXPECT_EQ(std::count(events.begin(), events.end(), "message:user[result(c)]"), 12);
  EXPECT_EQ(events.back(), "end:stepLimit");
}

// A reply without text or calls is an error in the first step but a normal end after a tool step.
// Provider data alone does not count as an answer at first, yet it is kept as a message later. A
// text event counts even when its text is empty.
TEST_F(AgentLoopTest, EmptyReplies) {
  struct Row {
    const char* name;
    std::vector<Reply> script;
    Strings expected;
  };
  const Reply nothing{};
  const Reply dataOnly{{BrainEvent::providerBlock(JSONValue::object({{"k", 1}}))}};
  const Reply toolStep = calls({call("c1", "lookup")});
  // What the tool step adds before the second reply is read, common to both "later reply" rows.
  const Strings toolEvents{"started:c1", "finished:c1=found", "message:assistant[call(c1)]",
                           "message:user[result(c1)]"};
  auto after = [&](Strings tail) {
    Strings all = toolEvents;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  const Row rows[] = {
      {"first reply empty", {nothing}, {kEmptyReply}},
      {"first reply only provider data", {dataOnly}, {kEmptyReply}},
      {"first reply an empty text", {text("")}, {"text:", "message:assistant[text()]", "end:completed"}},
      {"later reply empty", {toolStep, nothing}, after({"end:completed"})},
      {"later reply only provider data", {toolStep, dataOnly}, after({"message:assistant[data]", "end:completed"})},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(runTurn(row.script), row.expected);
  }
}

// `levels` objects, one inside the other, around a text.
JSONValue nested(int levels) {
  JSONValue value("leaf");
  // Built from the inside out, moving the value into its new parent so that no level copies what
  // it holds: nested(0) is the bare text, nested(2) is {"in":{"in":"leaf"}}.
  for (int i = 0; i < levels; ++i) {
    JSONValue outer;
    outer.set("in", std::move(value));
    value = std::move(outer);
  }
  return value;
}

// A reply a saved chat could not hold fails the turn before anything is kept or run; what
// is kept is saved and read back by a store opened afresh, as after a restart.
TEST_F(AgentLoopTest, ModelJSONDeeperThanAChatCanHoldIsRefusedAndWhatIsKeptReadsBack) {
  // The border is tested from both sides, at this depth and one deeper, for call arguments as well
  // as provider data, since both are JSON from the model that ends up in the chat.
  const int most = AgentLoop::maxModelJSONDepth;
  const std::string refused = "failed:bad response: " + std::string(AgentLoop::tooDeepMessage);
  struct Row {
    const char* name;
    BrainEvent event;
    bool kept;
  };
  const Row rows[] = {
      {"arguments at the limit", BrainEvent::toolCall(call("c1", "lookup", nested(most))), true},
      {"provider data at the limit", BrainEvent::providerBlock(nested(most)), true},
      {"arguments one deeper", BrainEvent::toolCall(call("c1", "lookup", nested(most + 1))), false},
      {"provider data one deeper", BrainEvent::providerBlock(nested(most + 1)), false},
      // Read by the model's stream, saved around six levels more.
      {"arguments as deep as a reply reads", BrainEvent::toolCall(call("c1", "lookup", nested(JSONValue::kMaxDepth))), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The tools live on from row to row, so a refused row is measured by the change in their runs,
    // not by the total.
    const size_t runsBefore = tools->runs().size();
    auto events = drain(start({Reply{{BrainEvent::textDelta("A"), row.event}}, text("done")}));
    ASSERT_FALSE(events.empty());
    if (!row.kept) {
      // "A" was already handed out when the deep value arrived, so its event stays, but no message
      // follows it.
      EXPECT_EQ(describeAll(events), (Strings{"text:A", refused}));
      EXPECT_EQ(tools->runs().size(), runsBefore) << "no tool runs on a refused reply";
      continue;
    }
    EXPECT_EQ(describe(events.back()), "end:completed");
    // Rebuilds the chat as a reader of the events would: the history, then each appended message
    // in order.
    std::vector<Message> chat = history;
    for (const auto& event : events) {
      if (event.kind == AgentEvent::Kind::messageAppended) chat.push_back(event.message);
    }
    TempFolder home;
    // This store is a temporary and gone before the next line makes its own, so what is loaded has
    // to come from the folder and not from the object that saved it.
    ASSERT_TRUE(ConversationStore(home.path()).saveHistory(chat, "chat").has_value());
    EXPECT_EQ(ConversationStore(home.path()).loadHistory("chat"), chat);
  }
}

// The call before the reset leaves no trace: it does not run, as calls wait for the end of the
// reply, and it no longer parts the text, so "A" and "B" become the single block "AB".
TEST_F(AgentLoopTest, ResetForgetsCallsAndDataButKeepsText) {
  Reply reply{{BrainEvent::textDelta("A"), BrainEvent::toolCall(call("c1", "lookup")),
               BrainEvent::providerBlock(JSONValue(1)), BrainEvent::resetNonText(), BrainEvent::textDelta("B")}};
  EXPECT_EQ(runTurn({reply}), (Strings{"text:A", "text:B", "message:assistant[text(AB)]", "end:completed"}));
  EXPECT_TRUE(tools->runs().empty());
}

TEST_F(AgentLoopTest, TransientFailureBeforeAnyEventRetriesOnceAfterTheDelay) {
  retryDelay = 80ms;
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(runTurn({failing(BrainError::transient(429)), text("ok")}),
            (Strings{"retrying", "text:ok", "message:assistant[text(ok)]", "end:completed"}));
  // A lower bound alone: a slow machine can make the pause longer but cannot fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 80ms);
  auto requests = brain->requests();
  ASSERT_EQ(requests.size(), 2u);
  // The retry repeats the very same request; the failed attempt adds nothing to the messages.
  EXPECT_EQ(requests[0], requests[1]);
}

// A retry needs a transient failure, a stream that has delivered no event yet, and a step that has
// not retried before. The allowance returns with the next step.
TEST_F(AgentLoopTest, RetryRules) {
  struct Row {
    const char* name;
    std::vector<Reply> script;
    Strings expected;
    // Requests the back end must have received, retries included. The row with two retried steps
    // expects 4: a failed and a good one for each step.
    size_t requests;
  };
  // The row with a usage report holds a finished event without usage: it shows the reader nothing,
  // yet it is an event of the stream and so rules out the retry.
  const Row rows[] = {
      {"second transient in one step fails",
       {failing(BrainError::transient()), failing(BrainError::transient(503))},
       {"retrying", "failed:transient failure (HTTP 503)"},
       2},
      {"each step may retry once",
       {failing(BrainError::transient()), calls({call("c1", "lookup")}), failing(BrainError::transient()), text("ok")},
       {"retrying", "started:c1", "finished:c1=found", "message:assistant[call(c1)]", "message:user[result(c1)]",
        "retrying", "text:ok", "message:assistant[text(ok)]", "end:completed"},
       4},
      {"a connection lost after text is not retried: the text is kept, cut short",
       {failing(BrainError::transient(), {BrainEvent::textDelta("par")})},
       {"text:par", "message:assistant[text(par)]",
        "failed:bad response: The reply was cut short here: the server stopped sending in the middle of it."},
       1},
      {"transient after a usage report fails at once",
       {failing(BrainError::transient(), {BrainEvent::finished(std::nullopt)})},
       {"failed:transient failure"},
       1},
      {"other failures are not retried", {failing(BrainError::unauthorized())}, {"failed:unauthorized"}, 1},
      {"failure drops the step's content, keeps earlier messages",
       {calls({call("c1", "lookup")}), failing(BrainError::contextTooLong(), {BrainEvent::textDelta("x")})},
       {"started:c1", "finished:c1=found", "message:assistant[call(c1)]", "message:user[result(c1)]", "text:x",
        "failed:context too long"},
       2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(runTurn(row.script), row.expected);
    // Counts this row's requests alone, because each run gets a back end of its own.
    EXPECT_EQ(brain->requests().size(), row.requests);
  }
}

// The call gathered between the two texts is dropped by the cancel, so they join into one block
// "partial". A finished reply would have kept them apart, with the call in between.
TEST_F(AgentLoopTest, CancelWhileStreamingKeepsTheTextGathered) {
  // Three events, no failure, then the stream is held open until it is stopped, so the reply
  // cannot end by itself before the cancel.
  Reply streaming{{BrainEvent::textDelta("par"), BrainEvent::toolCall(call("c1", "lookup")),
                   BrainEvent::textDelta("tial")},
                  std::nullopt,
                  true};
  AgentTurn turn = start({streaming});
  // Waiting for the last delta makes sure that all the text was taken before the cancel; otherwise
  // the kept text could be shorter.
  EXPECT_EQ(readUntil(turn, "text:tial"), (Strings{"text:par", "text:tial"}));
  turn.cancel();
  EXPECT_EQ(describeAll(drain(turn)), (Strings{"message:assistant[text(partial)]", "end:cancelled"}));
  EXPECT_TRUE(tools->runs().empty());
}

TEST_F(AgentLoopTest, CancelWithNothingGatheredOrWithAFailingStream) {
  // Once the stop releases the stream, it either ends plainly or fails as unreachable. Both give
  // the cancelled end, without a message, since no text was gathered.
  for (auto failure : {std::optional<BrainError>(), std::optional(BrainError::unreachable("127.0.0.1"))}) {
    AgentTurn turn = start({Reply{{}, failure, true}});
    turn.cancel();
    turn.cancel();  // any number of times
    EXPECT_EQ(describeAll(drain(turn)), Strings{"end:cancelled"});
    turn.cancel();  // also after the end
  }
}

TEST_F(AgentLoopTest, CancelBeforeTheRequestStillSendsIt) {
  std::latch cancelled(1);
  AgentLoop loop = makeLoop({text("hello")});
  // Set after the loop is built and before run, so the hook is in place when the turn sends. It
  // holds the send until the latch opens.
  brain->onSend = [&] { cancelled.wait(); };
  AgentTurn turn = loop.run("system", "model", {}, history, {});
  turn.cancel();
  // Opened after the cancel, which fixes the order: the reply cannot be read before the stop was
  // requested.
  cancelled.count_down();
  // The request goes out, but its stream is read with the stop, so its text is never taken.
  EXPECT_EQ(describeAll(drain(turn)), Strings{"end:cancelled"});
  EXPECT_EQ(brain->requests().size(), 1u);
}

// A tool stuck where its stop cannot reach (a read on a mount that stopped answering):
// the cancel ends the turn while the tool is still held, and its late answer is dropped.
TEST_F(AgentLoopTest, CancelLeavesAToolThatIgnoresItsStopBehind) {
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool answered = false;
  };
  // Shared with the tool, which may still be using it when this function is left early by a failed
  // assertion.
  auto gate = std::make_shared<Gate>();
  tools->add("stuck", ScriptedTools::Tool{RiskLevel::read,
                                          {},
                                          [gate](const ToolCall&) -> std::expected<std::string, ToolRunError> {
                                            std::unique_lock lock(gate->mutex);
                                            // Waits without looking at any stop, which is what the
                                            // test is about. The 30 seconds bound the wait if the
                                            // gate is never opened.
                                            gate->changed.wait_for(lock, 30s, [&] { return gate->open; });
                                            gate->answered = true;
                                            gate->changed.notify_all();
                                            return "late answer";
                                          },
                                          {}});
  AgentTurn turn = start({calls({call("c1", "stuck")}), text("end")}, {"stuck"});
  ASSERT_EQ(readUntil(turn, "started:c1").back(), "started:c1");
  turn.cancel();
  const Strings rest = describeAll(drain(turn));
  {
    std::lock_guard lock(gate->mutex);
    // Read under the mutex while the gate is still closed: drain has already returned, so the turn
    // did not wait for the tool.
    EXPECT_FALSE(gate->answered);  // the turn ended while the tool was still held
    gate->open = true;
  }
  gate->changed.notify_all();
  EXPECT_EQ(rest, (Strings{"finished:c1!=Error: The tool was stopped.", "end:cancelled"}));
  std::unique_lock lock(gate->mutex);
  // Waits for the late answer before the checks below, so they also cover anything it might have
  // set off: there is still one request and one tool run.
  gate->changed.wait(lock, [&] { return gate->answered; });
  EXPECT_EQ(brain->requests().size(), 1u);
  EXPECT_EQ(tools->scopes().size(), 1u);
}

// A back end far ahead of the loop: after a cancel the loop reads no more of its stream, and
// while nobody reads the turn's events it holds back instead of piling them up.
TEST_F(AgentLoopTest, AFloodingStreamIsHeldBackAndNotReadAfterCancel) {
  Reply flood;
  for (int i = 0; i < 200'000; ++i) flood.events.push_back(BrainEvent::textDelta("x"));
  flood.holdUntilStop = true;
  // Taken before the turn starts, so that its threads can be told from those already running.
  const std::set<std::string> before = test::threadIDs();
  AgentTurn turn = start({flood});
  EXPECT_EQ(readUntil(turn, "text:x"), Strings{"text:x"});
  // The back end sends it all and holds; the loop runs as far ahead of the reader that stopped
  // reading as it may, and waits.
  ASSERT_TRUE(test::waitUntilAllAsleep(before)) << "the turn's threads never came to rest";
  turn.cancel();
  // Far below the 200,000 deltas sent. The number is a loose ceiling for what may pile up unread,
  // not the exact size of the queue.
  EXPECT_LT(drain(turn).size(), 5'000u) << "events still handed out after the cancel";
}

// A back end that sends more text than a chat can hold: the turn keeps what fits, cut on a
// whole character, reads no further, and ends saying why.
TEST_F(AgentLoopTest, ReplyTextPastTheLimitIsCutAndTheTurnSaysWhy) {
  std::string euros;
  // One delta is 21,845 × 3 = 65,535 bytes and ends on a whole character, so the limit is met
  // inside a delta and the loop has to split it.
  for (int i = 0; i < 21'845; ++i) euros += "\u20AC";  // 3 bytes each: the limit falls inside one
  Reply flood;
  // 70 × 65,535 = 4,587,450 bytes. The total has to stay above maxReplyText, or nothing would be
  // cut.
  for (int i = 0; i < 70; ++i) flood.events.push_back(BrainEvent::textDelta(euros));
  // Comes after the limit is passed. Were the stream read to its end, this call would show up in
  // the message or among the runs.
  flood.events.push_back(BrainEvent::toolCall(call("c1", "lookup")));
  const auto events = drain(start({flood}));
  // The limit rounded down to whole 3-byte characters: a limit of 100 would keep 99 bytes.
  const size_t kept = AgentLoop::maxReplyText - AgentLoop::maxReplyText % 3;
  size_t shown = 0;
  std::optional<Message> message;
  for (const auto& event : events) {
    if (event.kind == AgentEvent::Kind::textDelta) shown += event.text.size();
    if (event.kind == AgentEvent::Kind::messageAppended) message = event.message;
  }
  // The deltas handed out are cut at the same place as the kept message, so a reader has seen
  // exactly what the chat holds.
  EXPECT_EQ(shown, kept);
  ASSERT_TRUE(message);
  ASSERT_EQ(message->content.size(), 1u) << "only the text is kept";
  const std::string& text = *message->content[0].textValue();
  EXPECT_EQ(text.size(), kept);
  EXPECT_TRUE(text.ends_with("\u20AC"));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), AgentEvent::turnFailed(BrainError::badResponse(std::string(AgentLoop::replyTooLongMessage))));
  EXPECT_TRUE(tools->runs().empty());
  EXPECT_EQ(brain->requests().size(), 1u);
}

// A body cut in the middle of an event, or a connection that broke or fell silent after text
// (a chunked body without its last chunk, a body shorter than its length): the text so far
// stays as the reply, above the reason; any other failure after text takes the text with it.
TEST_F(AgentLoopTest, AReplyCutOffKeepsItsTextAndOtherFailuresDoNot) {
  struct Case {
    BrainError failure;
    bool kept;
  };
  // A transient failure without an HTTP status is a connection lost on the way and keeps the text;
  // the same kind with status 503 does not.
  const std::vector<Case> cases{
      {BrainError::cutOff(), true},
      {BrainError::transient(), true},
      {BrainError::timedOut(), true},
      {BrainError::badResponse("broken"), false},
      {BrainError::transient(503), false},
  };
  for (const Case& c : cases) {
    const auto events = drain(start({failing(c.failure, {BrainEvent::textDelta("Half a reply, "),
                                                         BrainEvent::textDelta("then")})}));
    std::optional<Message> message;
    for (const auto& event : events) {
      if (event.kind == AgentEvent::Kind::messageAppended) message = event.message;
    }
    ASSERT_FALSE(events.empty());
    // Failures that keep the text are all reported as cut off, whatever broke the stream; the
    // others reach the reader unchanged.
    EXPECT_EQ(events.back(), AgentEvent::turnFailed(c.kept ? BrainError::cutOff() : c.failure)) << c.failure.description();
    if (c.kept) {
      ASSERT_TRUE(message) << c.failure.description();
      EXPECT_EQ(message->content, std::vector<ContentBlock>{ContentBlock::text("Half a reply, then")});
    } else {
      EXPECT_FALSE(message) << c.failure.description();
    }
  }
}

// An approval given after the cancel still lets c2 run, but c3 is not started. With a call left
// unanswered, the calls and results are dropped and the message keeps the text alone.
TEST_F(AgentLoopTest, CancelWhileASecondCallAwaitsApprovalStopsTheRemainingCalls) {
  std::promise<void> asked;
  std::promise<ApprovalAnswer> answer;
  auto answerFuture = answer.get_future().share();
  approver.answer = [&](const ApprovalRequest&) {
    // A promise can be set once, which fits here: c2 is the only call in the script that asks.
    asked.set_value();
    return answerFuture.get();
  };
  AgentTurn turn = start({calls({call("c1", "lookup"), call("c2", "edit"), call("c3", "lookup")}, "Let me look."),
                          text("never")});
  // Returns when the approver has been asked, so the cancel falls inside the wait for the answer,
  // after c1 has finished.
  asked.get_future().wait();
  turn.cancel();
  answer.set_value(ApprovalAnswer::allow());
  EXPECT_EQ(describeAll(drain(turn)),
            (Strings{"text:Let me look.", "started:c1", "finished:c1=found", "pending:c2", "started:c2",
                     "finished:c2=edited", "message:assistant[text(Let me look.)]", "end:cancelled"}));
  EXPECT_EQ(tools->runs().size(), 2u);
  EXPECT_EQ(brain->requests().size(), 1u);
}

// Even with every call answered, a cancel before the step is complete drops calls and results.
// There was no text either, so no message is appended at all.
TEST_F(AgentLoopTest, CancelDuringTheLastCallDropsTheResults) {
  std::promise<AgentTurn> handle;
  auto handleFuture = handle.get_future().share();
  // Replaces the fixture's lookup with one that cancels its own turn. The handle exists only once
  // start has returned, so the tool waits for it through the promise.
  tools->add("lookup", ScriptedTools::Tool{RiskLevel::read, {}, [&](const ToolCall&) {
                                             handleFuture.get().cancel();
                                             return std::expected<std::string, ToolRunError>("found");
                                           }, {}});
  AgentTurn turn = start({calls({call("c1", "lookup")}), text("never")});
  handle.set_value(turn);
  EXPECT_EQ(describeAll(drain(turn)), (Strings{"started:c1", "finished:c1=found", "end:cancelled"}));
  EXPECT_EQ(brain->requests().size(), 1u);
}

// The cancel cuts the pause short but does not skip the second attempt: two requests are counted,
// and the text "late" is not taken.
TEST_F(AgentLoopTest, CancelEndsTheRetryPauseEarlyButTheRetryStillGoesOut) {
  retryDelay = 30s;
  AgentTurn turn = start({failing(BrainError::transient()), text("late")});
  EXPECT_EQ(readUntil(turn, "retrying"), Strings{"retrying"});
  auto begin = std::chrono::steady_clock::now();
  turn.cancel();
  EXPECT_EQ(describeAll(drain(turn)), Strings{"end:cancelled"});
  // Well below the 30 second pause, with room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
  EXPECT_EQ(brain->requests().size(), 2u);
}

TEST_F(AgentLoopTest, AnApprovalSuspendsOnlyItsOwnTurn) {
  std::promise<void> asked;
  std::promise<ApprovalAnswer> answer;
  auto answerFuture = answer.get_future().share();
  approver.answer = [&](const ApprovalRequest&) {
    asked.set_value();
    return answerFuture.get();
  };
  AgentTurn waiting = start({calls({call("w1", "edit")}), text("A done")});
  auto waitingBrain = brain;
  asked.get_future().wait();

  // A second turn of another chat runs to its end meanwhile, through the same tools.
  Approver other;
  auto otherBrain = std::make_shared<ScriptedBrain>(std::vector<Reply>{calls({call("o1", "lookup")}), text("B done")});
  // Has its own back end and approver but shares the tools and settings with the waiting turn. If
  // the open approval held up anything they share, the drain below would not return.
  AgentLoop otherLoop(otherBrain, {tools}, ToolPolicy(settings), 12, 10ms);
  AgentTurn second = otherLoop.run("system", "model", {"lookup"}, history, other.callback());
  EXPECT_EQ(describeAll(drain(second)).back(), "end:completed");
  EXPECT_FALSE(waiting.events->isClosed());

  answer.set_value(ApprovalAnswer::allow());
  // Nothing was read from the first turn until now; its events, "pending:w1" included, waited in
  // its stream.
  EXPECT_EQ(describeAll(drain(waiting)),
            (Strings{"pending:w1", "started:w1", "finished:w1=edited", "message:assistant[call(w1)]",
                     "message:user[result(w1)]", "text:A done", "message:assistant[text(A done)]", "end:completed"}));
  EXPECT_EQ(waitingBrain->requests().size(), 2u);
}

// The latch opens after the block that owns the handle. If releasing the handle waited for the
// turn, the block could not be left and the test would hang.
TEST_F(AgentLoopTest, ReleasingTheHandleNeitherBlocksNorCancels) {
  std::latch release(1);
  tools->add("lookup", ScriptedTools::Tool{RiskLevel::read, {}, [&](const ToolCall&) {
                                             release.wait();
                                             return std::expected<std::string, ToolRunError>("found");
                                           }, {}});
  std::shared_ptr<AgentEventStream> events;
  {
    AgentTurn turn = start({calls({call("c1", "lookup")}), text("done")});
    // Keeps the stream readable after the handle is gone.
    events = turn.events;
    EXPECT_EQ(describe(**events->next()), "started:c1");
  }  // the handle goes while its tool still runs
  release.count_down();
  auto rest = events->drain();
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(describe(rest.back()), "end:completed");
  EXPECT_EQ(tools->runs().size(), 1u);
}

TEST_F(AgentLoopTest, NobodyReadingTheEventsStillRunsTheTurnToItsEnd) {
  std::promise<void> ran;
  tools->add("lookup", ScriptedTools::Tool{RiskLevel::read, {}, [&](const ToolCall&) {
                                             ran.set_value();
                                             return std::expected<std::string, ToolRunError>("found");
                                           }, {}});
  // Weak, so the test does not itself keep the stream alive and can see when the turn lets go of
  // it.
  std::weak_ptr<AgentEventStream> events;
  {
    AgentTurn turn = start({calls({call("c1", "lookup")}), text("done")});
    events = turn.events;
  }
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
  // The turn lets go of everything once it ends.
  for (int i = 0; i < 500 && !events.expired(); ++i) std::this_thread::sleep_for(10ms);
  // The loop above waits at most 500 × 10 ms = 5 s for this.
  EXPECT_TRUE(events.expired());
}

// The scope is taken when the turn starts and carried along, since both tool steps may run after
// the binding is gone. Two steps are scripted to show that it lasts beyond the first.
TEST_F(AgentLoopTest, EveryToolOfTheTurnSeesTheScopeBoundWhenItStarted) {
  EXPECT_FALSE(TurnScope::current());
  const TurnScope scope{"CHAT-1", "ASSISTANT-1"};
  // Optional, so that the turn can be started inside the block and outlive the binding.
  std::optional<AgentTurn> turn;
  {
    TurnScopeBinding binding(scope);
    turn.emplace(start({calls({call("c1", "lookup")}), calls({call("c2", "lookup")}), text("done")}));
  }
  EXPECT_FALSE(TurnScope::current());
  drain(*turn);
  auto scopes = tools->scopes();
  ASSERT_EQ(scopes.size(), 2u);
  EXPECT_EQ(scopes[0], scope);
  EXPECT_EQ(scopes[1], scope);

  // A turn started outside any scope shows none to its tools.
  drain(start({calls({call("c3", "lookup")}), text("done")}));
  EXPECT_FALSE(tools->scopes().back());
}

// Four names give three tools: "nope" has no provider and is left out, while the repeated
// "mail_send" is offered twice. The order is that of the names, not of the providers.
TEST_F(AgentLoopTest, OfferedToolsFollowTheNamesFirstProviderWinsUnknownLeftOut) {
  auto second = std::make_shared<ScriptedTools>("connections");
  // Same name as a tool of the first provider, with another risk and answer, so a wrong choice
  // would show in the result.
  second->add("lookup", RiskLevel::danger, "from second");
  second->add("mail_send", RiskLevel::act, "sent");
  brain = std::make_shared<ScriptedBrain>(std::vector<Reply>{calls({call("c1", "lookup"), call("c2", "mail_send")}),
                                                              text("ok")});
  AgentLoop loop(brain, {tools, second}, ToolPolicy(settings), 12, 10ms);
  auto events = describeAll(drain(loop.run("s", "m", {"mail_send", "nope", "lookup", "mail_send"}, history, {})));
  EXPECT_EQ(events[1], "finished:c1=found");  // the first provider's tool, run without asking
  // Index 3 follows started and finished of c1 and started of c2, so no "pending:" event came in
  // between.
  EXPECT_EQ(events[3], "finished:c2=sent");
  auto offered = brain->requests().at(0).tools;
  ASSERT_EQ(offered.size(), 3u);
  EXPECT_EQ(offered[0].name, "mail_send");
  EXPECT_EQ(offered[0].description, "connections tool mail_send");
  EXPECT_EQ(offered[1].name, "lookup");
  EXPECT_EQ(offered[1].description, "builtin tool lookup");
  EXPECT_EQ(offered[2].name, "mail_send");
}

// Throws from send; with `afterCancel`, only once the turn has been cancelled.
class ThrowingBrain : public Brain {
 public:
  explicit ThrowingBrain(bool afterCancel = false) : m_afterCancel(afterCancel) {}
  std::shared_ptr<BrainStream> send(const BrainRequest&, std::stop_token stop) override {
    // Polls for the stop for up to 5000 × 1 ms = 5 s and then throws anyway, so a stop that does
    // not arrive cannot hang the test. Without afterCancel the loop is skipped.
    for (int waited = 0; m_afterCancel && !stop.stop_requested() && waited < 5000; ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    throw std::runtime_error("socket exploded");
  }
  std::expected<std::vector<std::string>, BrainError> checkConnection(std::stop_token) override { return {}; }

 private:
  const bool m_afterCancel;
};

// An exception thrown by send does not escape the turn: its text becomes the reason of a bad
// response, and there is no retry.
TEST_F(AgentLoopTest, OtherBackEndFailuresBecomeBadResponse) {
  AgentLoop loop(std::make_shared<ThrowingBrain>(), {tools}, ToolPolicy(settings), 12, 10ms);
  EXPECT_EQ(describeAll(drain(loop.run("s", "m", {}, history, {}))), Strings{"failed:bad response: socket exploded"});
}

// A back end that fails because the turn was cancelled ends the turn as cancelled, not failed.
TEST_F(AgentLoopTest, AFailureAfterTheCancelIsTheCancelledEnd) {
  // Throws the same exception as the test above, but after the stop, so the different end comes
  // from the cancel alone.
  AgentLoop loop(std::make_shared<ThrowingBrain>(true), {tools}, ToolPolicy(settings), 12, 10ms);
  AgentTurn cancelled = loop.run("s", "m", {}, history, {});
  cancelled.cancel();
  EXPECT_EQ(describeAll(drain(cancelled)), Strings{"end:cancelled"});
}

}  // namespace
}  // namespace tovik::testing
