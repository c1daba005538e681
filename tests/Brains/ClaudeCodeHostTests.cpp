#include "Brains/ClaudeCodeHost.h"

#include <sys/stat.h>

#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "AgentTestSupport.h"
#include "AssistantCore/TurnScope.h"
#include "Brains/AgentLocators.h"
#include "Brains/ClaudeCodeBrain.h"

namespace tovik {
namespace {

using namespace std::chrono_literals;
using agenttest::Outcome;

Message user(std::string text) { return Message{Message::Role::user, {ContentBlock::text(std::move(text))}}; }
Message assistant(std::vector<ContentBlock> blocks) { return Message{Message::Role::assistant, std::move(blocks)}; }

// One tool is enough to make a request count as having tools. That is what brings the
// configuration file, `--allowedTools` and a session that can be resumed; a request without tools
// gets `--no-session-persistence` instead.
const std::vector<ToolDefinition> kTools{
    {"echo", "Says it back", agenttest::json(R"({"type":"object","properties":{"message":{"type":"string"}}})")}};

// Plays the agent loop's part against the stand-in `claude` program and a real tool server
// that the stand-in calls over HTTP.
class ClaudeCodeHostTest : public ::testing::Test {
 protected:
  // Both lambdas hold `this` and read `m_program` and `m_extra` when the launcher calls them, not
  // here. A test can therefore change either member after construction and the next launch sees
  // it. The 300 ms grace has to stay well below the 2 s that the stop test allows for ending a
  // program that ignores termination.
  ClaudeCodeHostTest() {
    m_launcher = std::make_shared<InstalledClaudeCode>(
        m_folder / "ClaudeCode", "Claude Code", [this] { return m_program; },
        [this](const Environment& inherited) {
          // The starting point is the environment that the real locator builds, so the tests see
          // what it passes on or drops. The test's own entries go in afterwards and win over
          // inherited ones of the same name.
          Environment env = ClaudeCodeLocator::environment(inherited, homeFolder());
          env["FAKE_LOG"] = m_log.string();
          for (const auto& [name, value] : m_extra) env[name] = value;
          return env;
        },
        AgentLaunchOptions{.outputTimeLimit = 2s, .terminateGrace = 300ms});
    m_host = std::make_shared<ClaudeCodeHost>(m_launcher, m_server, ClaudeCodeHostOptions{m_folder / "private"});
    m_brain = std::make_unique<ClaudeCodeBrain>(m_host);
  }

  // The system text and the model are the same for all requests built here. Both are part of the
  // key a session is remembered by, so a difference between two steps would prevent a resume.
  BrainRequest request(std::vector<Message> messages, bool tools = true) {
    return BrainRequest{"You help.", std::move(messages), tools ? kTools : std::vector<ToolDefinition>{}, "sonnet"};
  }
  std::shared_ptr<BrainStream> send(const BrainRequest& request, const std::string& chat = "chat-1",
                                    std::stop_token stop = {}) {
    // The binding ends when this function returns, before anyone reads the stream. The host
    // therefore has to take the chat id while `send` runs; reading events later happens outside
    // the scope.
    TurnScopeBinding binding(TurnScope{chat, "assistant-1"});
    return m_brain->send(request, stop);
  }
  // Reads the stream to its end and then lets go of it on return. After a tool call the program is
  // still alive at that point, waiting for a later step of the same chat.
  Outcome step(const BrainRequest& request, const std::string& chat = "chat-1") {
    auto stream = send(request, chat);
    return agenttest::collect(*stream);
  }
  std::vector<JSONValue> runs() { return agenttest::logRecords(m_log); }
  // The log is read again at each call, so an index counts the runs logged so far, from 0. `at`
  // throws when that run was not logged, which fails the test instead of reading past the end.
  std::vector<std::string> argv(size_t run) { return agenttest::strings(*runs().at(run).get("argv")); }
  // Gives the argument that follows the first `name`. The result is empty both when the flag is
  // missing and when it comes last, so a flag without a value has to be checked in another way, as
  // with `args.back()` further down.
  static std::optional<std::string> after(const std::vector<std::string>& args, const std::string& name) {
    auto it = std::find(args.begin(), args.end(), name);
    if (it == args.end() || it + 1 == args.end()) return std::nullopt;
    return *(it + 1);
  }

  // Members are destroyed in reverse order, so the brain, the host and the launcher go before the
  // values that the launcher's lambdas read, and the folder goes last. Keep new members that the
  // lambdas use above `m_launcher`.
  agenttest::TempFolder m_folder;
  std::filesystem::path m_log = m_folder / "runs.jsonl";
  std::optional<std::string> m_program = agenttest::fixture("claude");
  Environment m_extra;
  std::shared_ptr<InstalledClaudeCode> m_launcher;
  // Shared with the host, so a test can ask for the same token that the program receives in its
  // configuration.
  std::shared_ptr<LocalToolServer> m_server = std::make_shared<LocalToolServer>();
  std::shared_ptr<ClaudeCodeHost> m_host;
  std::unique_ptr<ClaudeCodeBrain> m_brain;
};

// After the first reply the host remembers the session under a key made from the conversation. The
// second request repeats that conversation and adds one user text, so the key is found and nothing
// but the new text is sent.
TEST_F(ClaudeCodeHostTest, TextAnswerIsStreamedAndItsSessionResumedNextTurn) {
  auto first = step(request({user("scenario:text")}));
  ASSERT_FALSE(first.error) << first.error->description();
  EXPECT_EQ(first.text(), "Hello world");
  ASSERT_EQ(first.finishedCount(), 1);
  EXPECT_EQ(first.events.back(), BrainEvent::finished(TokenUsage{215, 7}));

  auto args = argv(0);
  auto session = after(args, "--session-id");
  ASSERT_TRUE(session);
  EXPECT_EQ(session->size(), 36u);
  EXPECT_EQ(*runs()[0].string("system"), "You help.");
  EXPECT_EQ(after(args, "--model"), "sonnet");
  // Compared as a whole string, so the order of the keys and the lack of spaces count too.
  EXPECT_EQ(*runs()[0].string("input"),
            R"({"message":{"content":[{"text":"scenario:text","type":"text"}],"role":"user"},"type":"user"})");

  // The assistant text must equal the streamed reply exactly, because the last reply is part of
  // the key. Any other text here would lead to a replay with a new session.
  auto second = step(request({user("scenario:text"), assistant({ContentBlock::text("Hello world")}), user("scenario:text again")}));
  ASSERT_FALSE(second.error);
  EXPECT_EQ(after(argv(1), "--resume"), session);
  EXPECT_EQ(after(argv(1), "--session-id"), std::nullopt);
  EXPECT_NE(runs()[1].string("input")->find("scenario:text again"), std::string::npos);
  EXPECT_EQ(runs()[1].string("input")->find("earlier_conversation"), std::string::npos);
}

// A reply of over a megabyte is not kept a second time to name its session by: the next
// turn replays the conversation instead of resuming it.
TEST_F(ClaudeCodeHostTest, AReplyOfMegabytesIsReplayedNotResumed) {
  auto first = step(request({user("scenario:long")}));
  ASSERT_FALSE(first.error) << first.error->description();
  const std::string reply = first.text();
  // Makes sure the scenario really passes 1,048,576 bytes. With a shorter reply the session could
  // be resumed, and the checks below would fail for a reason that has nothing to do with the
  // limit.
  EXPECT_GT(reply.size(), size_t{1} << 20);
  auto second = step(request({user("scenario:long"), assistant({ContentBlock::text(reply)}), user("scenario:text")}));
  ASSERT_FALSE(second.error);
  // The history matches the first turn word for word, so the missing `--resume` comes from the
  // size of the reply and not from a different conversation.
  EXPECT_EQ(after(argv(1), "--resume"), std::nullopt);
  EXPECT_NE(runs()[1].string("input")->find("<earlier_conversation>"), std::string::npos);
}

// The token and the system text (the user's notes, memories and projects) never appear on
// the command line, which every user can read.
TEST_F(ClaudeCodeHostTest, TheTokenAndTheSystemTextTravelInPrivateFilesThatGoWithTheRun) {
  ::setenv("CLAUDECODE", "1", 1);
  BrainRequest secret = request({user("scenario:text")});
  secret.system = "Notes: the user's private project lives in ~/secret-plans.";
  auto outcome = step(secret);
  ::unsetenv("CLAUDECODE");
  ASSERT_FALSE(outcome.error);
  auto record = runs().at(0);
  auto args = argv(0);
  auto config = after(args, "--mcp-config");
  auto system = after(args, "--system-prompt-file");
  ASSERT_TRUE(config);
  ASSERT_TRUE(system);
  // The step has ended by now, so both files must already be removed, although their paths can
  // still be read from the logged arguments.
  for (const auto& file : {*config, *system}) {
    EXPECT_EQ(std::filesystem::path(file).parent_path(), m_folder / "private");
    EXPECT_FALSE(std::filesystem::exists(file)) << file;
  }
  // With the files gone, their modes and contents come from what the program recorded while it
  // ran. Mode 0600 lets the owner read and write and gives nobody else access.
  EXPECT_EQ(*record.string("configMode"), "0o600");
  EXPECT_EQ(*record.string("systemMode"), "0o600");
  EXPECT_NE(record.string("config")->find(m_server->token()), std::string::npos);
  EXPECT_EQ(*record.string("system"), secret.system);
  for (const auto& arg : args) {
    EXPECT_EQ(arg.find(m_server->token()), std::string::npos) << arg;
    EXPECT_EQ(arg.find("secret-plans"), std::string::npos) << arg;
  }
  // `std::find` compares whole arguments, so `--system-prompt-file` does not count as a match
  // here.
  EXPECT_EQ(std::find(args.begin(), args.end(), "--system-prompt"), args.end());

  // Without tools there is no configuration, and still no system text on the command line.
  ASSERT_FALSE(step(request({user("scenario:text")}, false)).error);
  auto plain = argv(1);
  EXPECT_EQ(after(plain, "--mcp-config"), std::nullopt);
  ASSERT_TRUE(after(plain, "--system-prompt-file"));
  EXPECT_EQ(*runs().at(1).string("system"), "You help.");
  EXPECT_FALSE(std::filesystem::exists(*after(plain, "--system-prompt-file")));
  // Zeroed first, so that a failing `stat` leaves mode 0 and the check on the permissions fails.
  // The mask 0777 removes the file type bits before the comparison.
  struct stat folder{};
  ::stat((m_folder / "private").c_str(), &folder);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(after(args, "--allowedTools"), "mcp__tovik");
  EXPECT_EQ(*record.get("env")->string("MCP_TOOL_TIMEOUT"), "86400000");
  // The variable was set in this process during the first run, so its absence from the record
  // shows that it was dropped on the way to the program.
  EXPECT_FALSE(record.get("env")->get("CLAUDECODE"));
}

// The first step finishes with its own token usage although the process lives on. The second step
// hands the result to the tool server, which answers the HTTP call that the program is still
// waiting in.
TEST_F(ClaudeCodeHostTest, AToolCallIsAnsweredThroughTheServerInTheSameRun) {
  auto first = step(request({user("scenario:tool")}));
  ASSERT_FALSE(first.error) << first.error->description();
  EXPECT_EQ(first.text(), "Let me look.");
  ASSERT_EQ(first.calls().size(), 1u);
  // The id ties the two steps together: the result in the history below has to carry `toolu_a`
  // again to reach this call.
  const ToolCall call{"toolu_a", "echo", agenttest::json(R"({"message":"hi"})")};
  EXPECT_EQ(first.calls()[0], call);
  EXPECT_EQ(first.events.back(), BrainEvent::finished(TokenUsage{3, 4}));

  auto history = std::vector<Message>{user("scenario:tool"),
                                      assistant({ContentBlock::text("Let me look."), ContentBlock::toolCall(call)}),
                                      Message{Message::Role::user, {ContentBlock::toolResult({"toolu_a", "Echo: hi", false})}}};
  auto second = step(request(history));
  ASSERT_FALSE(second.error) << second.error->description();
  EXPECT_EQ(second.text(), "Tools echo said: Echo: hi");
  EXPECT_EQ(second.events.back(), BrainEvent::finished(TokenUsage{20, 9}));
  EXPECT_EQ(runs().size(), 1u);  // no second program run
}

// A run that waits at a tool call after its step ends with its turn's stop (the chat was
// stopped or deleted), not at the chat's next message: nobody would ever continue it.
TEST_F(ClaudeCodeHostTest, AWaitingRunEndsWhenItsTurnStops) {
  std::stop_source turn;
  auto stream = send(request({user("scenario:tool")}), "chat-1", turn.get_token());
  auto first = agenttest::collect(*stream, 10s);
  ASSERT_FALSE(first.error);
  ASSERT_EQ(first.calls().size(), 1u);
  stream.reset();  // the loop lets go of the step: the run still waits
  // Shows that a child is still there once the stream is gone. Without this check the wait below
  // would also pass if the program had ended by itself.
  ASSERT_FALSE(agenttest::childProcesses().empty());
  turn.request_stop();
  EXPECT_TRUE(agenttest::childrenGone(10s));
  // Ending the run must also remove its private files, so any entry left in the folder is reported
  // as a failure.
  for (const auto& entry : std::filesystem::directory_iterator(m_folder / "private")) ADD_FAILURE() << entry.path();
}

// So does one whose chat is deleted after its turn ended (a turn that used all its steps).
TEST_F(ClaudeCodeHostTest, AWaitingRunEndsWhenItsChatGoes) {
  ASSERT_EQ(step(request({user("scenario:tool")}), "chat-1").calls().size(), 1u);
  ASSERT_FALSE(agenttest::childProcesses().empty());
  // Ending a chat that has no run is allowed. It must neither throw nor keep the next call from
  // ending the run of `chat-1`.
  m_host->endRun("another chat");
  m_host->endRun("chat-1");
  EXPECT_TRUE(agenttest::childrenGone(10s));
}

// The results are listed in the opposite order to the calls, `toolu_b` before `toolu_a`. Pairing
// them by position would swap them; pairing by id gives `error:denied` for the first call and
// `second` for the other.
TEST_F(ClaudeCodeHostTest, TwoWaitingCallsGetTheirOwnResults) {
  auto first = step(request({user("scenario:twotools")}));
  ASSERT_EQ(first.calls().size(), 2u);
  auto history = std::vector<Message>{
      user("scenario:twotools"),
      assistant({ContentBlock::toolCall(first.calls()[0]), ContentBlock::toolCall(first.calls()[1])}),
      Message{Message::Role::user,
              {ContentBlock::toolResult({"toolu_b", "second", false}), ContentBlock::toolResult({"toolu_a", "denied", true})}}};
  auto second = step(request(history));
  ASSERT_FALSE(second.error) << second.error->description();
  // Just the end of the text is fixed, because this scenario also writes notes such as `(toolu_a
  // answered)` before its final line.
  EXPECT_TRUE(second.text().ends_with("Tools echo said: error:denied second")) << second.text();
  EXPECT_EQ(runs().size(), 1u);
}

TEST_F(ClaudeCodeHostTest, OneResultOfTwoContinuesTheRun) {
  auto first = step(request({user("scenario:twotools")}));
  ASSERT_EQ(first.calls().size(), 2u);
  auto history = std::vector<Message>{
      user("scenario:twotools"),
      assistant({ContentBlock::toolCall(first.calls()[0]), ContentBlock::toolCall(first.calls()[1])}),
      Message{Message::Role::user, {ContentBlock::toolResult({"toolu_a", "first", false})}}};
  // The program keeps waiting for `toolu_b`, so this step has no natural end. The stop source lets
  // the test finish it once the note has arrived.
  std::stop_source stop;
  auto stream = send(request(history), "chat-1", stop.get_token());
  auto note = stream->next();
  ASSERT_TRUE(note && *note);
  EXPECT_EQ((*note)->text, "(toolu_a answered)");
  EXPECT_EQ(runs().size(), 1u);  // the same run goes on, still waiting for the other call
  stop.request_stop();
  EXPECT_FALSE(agenttest::collect(*stream, 5s).timedOut);
}

// A result with an unknown id cannot be given to the waiting call. The host gives up that run and
// starts another, which gets the conversation in writing.
TEST_F(ClaudeCodeHostTest, ResultsThatDoNotMatchStartANewRunAndCancelTheWaitingCall) {
  auto first = step(request({user("scenario:tool")}));
  ASSERT_EQ(first.calls().size(), 1u);
  auto history = std::vector<Message>{user("scenario:tool"), assistant({ContentBlock::toolCall(first.calls()[0])}),
                                      Message{Message::Role::user, {ContentBlock::toolResult({"toolu_zzz", "?", false})}}};
  auto second = step(request(history));
  ASSERT_FALSE(second.error);
  ASSERT_EQ(runs().size(), 2u);
  EXPECT_NE(runs()[1].string("input")->find("<earlier_conversation>"), std::string::npos);

  // A new user text while a run waits also starts afresh.
  auto third = step(request({user("scenario:tool")}));
  ASSERT_EQ(third.calls().size(), 1u);
  auto fourth = step(request({user("scenario:text")}));
  EXPECT_EQ(fourth.text(), "Hello world");
  // One run for each of the four steps: the tool call, the result that did not match, the second
  // tool call and the plain text. A continued run would have left the count lower.
  EXPECT_EQ(runs().size(), 4u);
}

// The second request has the same history that leads to a resume when tools are present. Here no
// session was kept, so the conversation is written out again.
TEST_F(ClaudeCodeHostTest, WithoutToolsNothingIsLentOrRemembered) {
  auto first = step(request({user("scenario:text")}, false));
  ASSERT_FALSE(first.error);
  auto args = argv(0);
  EXPECT_EQ(args.back(), "--no-session-persistence");
  EXPECT_FALSE(after(args, "--mcp-config"));
  auto second = step(request({user("scenario:text"), assistant({ContentBlock::text("Hello world")}), user("scenario:text")}, false));
  ASSERT_FALSE(second.error);
  EXPECT_NE(runs()[1].string("input")->find("<earlier_conversation>"), std::string::npos);
}

// Text that arrived before the program ended stays in the outcome, but no finished event follows
// it. A caller can therefore tell a partial reply from a complete one.
TEST_F(ClaudeCodeHostTest, RunsThatEndWithoutAResultStoppedEarly) {
  for (auto scenario : {"scenario:noresult", "scenario:crash"}) {
    auto outcome = step(request({user(scenario)}));
    ASSERT_TRUE(outcome.error) << scenario;
    EXPECT_EQ(*outcome.error, BrainError::badResponse("Claude Code stopped before it finished the reply.")) << scenario;
    EXPECT_FALSE(outcome.text().empty());
    EXPECT_EQ(outcome.finishedCount(), 0);
  }
  auto billing = step(request({user("scenario:billing")}));
  EXPECT_EQ(billing.error, BrainError::badResponse("Claude Code reported a billing problem with your Claude account."));
}

TEST_F(ClaudeCodeHostTest, StoppingTheStepEndsEvenAProgramThatIgnoresTerminate) {
  for (auto scenario : {"scenario:hang", "scenario:hang-hard"}) {
    std::stop_source stop;
    auto stream = send(request({user(scenario)}), "chat-1", stop.get_token());
    // Waiting for the first event makes sure that the program is up and in the middle of its reply
    // before the stop is requested.
    auto firstEvent = stream->next();
    ASSERT_TRUE(firstEvent && *firstEvent) << scenario;
    EXPECT_EQ((*firstEvent)->text, "Thinking");
    const auto started = std::chrono::steady_clock::now();
    stop.request_stop();
    auto rest = agenttest::collect(*stream, 5s);
    EXPECT_FALSE(rest.error) << scenario;  // a stop is not a failure
    EXPECT_FALSE(rest.timedOut) << scenario;
    // The limit has to cover the 300 ms grace after the polite request as well as the forced end
    // that `scenario:hang-hard` needs.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_TRUE(agenttest::childrenGone()) << scenario;
  }
}

// Runs are kept apart by chat: `chat-B` completes while `chat-A` hangs, and a second step in
// `chat-A` takes the place of the first. `hanging` is held throughout, so it is the new step and
// not a released stream that ends the old run.
TEST_F(ClaudeCodeHostTest, ChatsRunSideBySideAndANewStepEndsTheOneStillReading) {
  auto hanging = send(request({user("scenario:hang")}), "chat-A");
  auto firstEvent = hanging->next();
  ASSERT_TRUE(firstEvent && *firstEvent);

  auto other = step(request({user("scenario:text")}), "chat-B");
  EXPECT_EQ(other.text(), "Hello world");

  auto replacing = step(request({user("scenario:text")}), "chat-A");
  EXPECT_EQ(replacing.text(), "Hello world");
  auto ended = agenttest::collect(*hanging, 5s);
  // Being replaced is reported as an error, unlike a stop that the caller asked for, which ends
  // the stream without one.
  EXPECT_EQ(ended.error, BrainError::badResponse("Claude Code stopped before it finished the reply."));
}

TEST_F(ClaudeCodeHostTest, PrivateFilesThatCannotBeWrittenSaySoAndStartNothing) {
  ASSERT_EQ(step(request({user("scenario:text")})).text(), "Hello world");
  // The private folder, chosen at the first run, is no longer a folder.
  std::filesystem::remove_all(m_folder / "private");
  // The temporary stream is closed at the end of this statement, so the plain file is in place
  // before the next step tries to write inside it.
  std::ofstream(m_folder / "private") << "not a folder";
  auto outcome = step(request({user("scenario:text")}));
  EXPECT_EQ(outcome.error, BrainError::badResponse("Claude Code could not be started: its files could not be written "
                                                   "to the disk. Free some space on the disk, then try again."));
  // Still the one record of the successful first step: the files are needed before the launch, so
  // the program was not started a second time.
  EXPECT_EQ(runs().size(), 1u);
}

TEST_F(ClaudeCodeHostTest, MissingProgramIsUnreachable) {
  m_program.reset();
  auto outcome = step(request({user("scenario:text")}));
  EXPECT_EQ(outcome.error, BrainError::unreachable("Claude Code"));
  // `is_empty` throws when the path does not exist, so this asks for two things: the folder is
  // there, and a launch that failed left no file in it.
  EXPECT_TRUE(std::filesystem::is_empty(m_folder / "private"));
  EXPECT_EQ(m_brain->checkConnection().error(), BrainError::unreachable("Claude Code"));
}

TEST_F(ClaudeCodeHostTest, ConnectionCheckReadsTheSignInStatus) {
  // Output that cannot be understood counts as not signed in, the same as a clear "out". A program
  // that gives no answer is kept apart as a timeout.
  const std::vector<std::pair<std::string, std::expected<std::vector<std::string>, BrainError>>> rows{
      {"in", std::vector<std::string>{"sonnet", "opus", "haiku"}},
      {"out", std::unexpected(BrainError::unauthorized())},
      {"garbage", std::unexpected(BrainError::unauthorized())},
      {"hang", std::unexpected(BrainError::timedOut())},
  };
  for (const auto& [mode, expected] : rows) {
    // The environment lambda reads this entry at the next launch, so the same host and brain serve
    // all four rows.
    m_extra["FAKE_CLAUDE_AUTH"] = mode;
    EXPECT_EQ(m_brain->checkConnection(), expected) << mode;
  }
}

TEST_F(ClaudeCodeHostTest, RemembersFortySessionsFirstInFirstOut) {
  m_program = agenttest::fixture("claude-quick");
  // The reply has to be the one the program gives, since it is part of the key that the session
  // was recorded under.
  auto history = [](int i) {
    return std::vector<Message>{user("message " + std::to_string(i)), assistant({ContentBlock::text("Hello world")})};
  };
  // Records 41 keys, for messages 0 to 40, in a store that holds 40, so the key for message 0 is
  // pushed out.
  for (int i = 0; i <= 40; ++i) ASSERT_FALSE(step(request({user("message " + std::to_string(i))})).error);
  auto next = [&](int i) {
    auto messages = history(i);
    messages.push_back(user("next"));
    return request(messages);
  };
  // The quick program logs plain lines instead of JSON, so `runs()` is not used here. The first
  // word of the last line says how the latest run began.
  auto lastRun = [&] {
    std::istringstream lines(agenttest::readText(m_log));
    std::string line, last;
    while (std::getline(lines, line)) last = line;
    return last.substr(0, last.find(' '));
  };
  ASSERT_FALSE(step(next(0)).error);
  EXPECT_EQ(lastRun(), "fresh");  // the first one recorded is forgotten
  // That step recorded a new key and so pushed out the second one; the third is still known.
  ASSERT_FALSE(step(next(2)).error);
  EXPECT_EQ(lastRun(), "resumed");
  // Two more keys have been recorded by now, which pushed out those for messages 1 and 2. The key
  // for message 40 is among the 38 that remain from the loop.
  ASSERT_FALSE(step(next(40)).error);
  EXPECT_EQ(lastRun(), "resumed");
}

TEST(ClaudeCodeBrain, Vocabulary) {
  // The whole set is compared, so an explanation added to the brain has to be added here as well.
  EXPECT_EQ(ClaudeCodeBrain::explanations(),
            (std::set<std::string>{"Claude Code stopped before it finished the reply.",
                                   "Claude Code reported a billing problem with your Claude account."}));
  EXPECT_EQ(ClaudeCodeBrain::defaultModel, "sonnet");
  EXPECT_TRUE(agentProgramsOffered());
}

// Results are returned just when the last message is from the user and holds tool results and
// nothing else. An empty list, an empty message, a text beside the result or the assistant role
// gives no value, so such a history does not look like an answer to waiting calls.
TEST(ClaudeCodeHost, TrailingResults) {
  EXPECT_FALSE(ClaudeCodeHost::trailingResults({}));
  EXPECT_FALSE(ClaudeCodeHost::trailingResults({Message{Message::Role::user, {}}}));
  EXPECT_FALSE(ClaudeCodeHost::trailingResults(
      {Message{Message::Role::user, {ContentBlock::toolResult({"a", "x", false}), ContentBlock::text("and")}}}));
  EXPECT_FALSE(ClaudeCodeHost::trailingResults({Message{Message::Role::assistant, {ContentBlock::toolResult({"a", "x", false})}}}));
  EXPECT_EQ(ClaudeCodeHost::trailingResults({Message{Message::Role::user, {ContentBlock::toolResult({"a", "x", false})}}}),
            (std::vector<ToolResult>{{"a", "x", false}}));
}

}  // namespace
}  // namespace tovik
