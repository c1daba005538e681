#include <gtest/gtest.h>

#include "AgentTestSupport.h"
#include "Brains/AgentLocators.h"
#include "Brains/AntigravityBrain.h"
#include "Brains/AntigravityPrompt.h"
#include "Brains/AntigravityStreamParser.h"

namespace tovik {
namespace {

using namespace std::chrono_literals;
using Signal = ClaudeCodeSignal;

Message user(std::string text) { return Message{Message::Role::user, {ContentBlock::text(std::move(text))}}; }
Message assistant(std::string text) { return Message{Message::Role::assistant, {ContentBlock::text(std::move(text))}}; }

// Without an index the step_index key is left out altogether, not written as null, so the parser
// meets an update that has no number.
std::string piece(std::optional<int> index, const std::string& text) {
  JSONValue update = JSONValue::object({{"step_type", "agent_response"}, {"text_delta", text}});
  if (index) update.set("step_index", *index);
  return JSONValue::object({{"event", "step_update"}, {"step_update", update}}).serialized();
}
std::string result(JSONValue body) { return JSONValue::object({{"event", "result"}, {"result", std::move(body)}}).serialized(); }

// The same parser takes the lines in order and keeps its state between them. The signals are
// flattened into one list, so a test sees their order but not which line produced which signal.
std::vector<Signal> feed(AntigravityStreamParser& parser, const std::vector<std::string>& lines) {
  std::vector<Signal> out;
  for (const auto& line : lines)
    for (auto& s : parser.consume(line)) out.push_back(std::move(s));
  return out;
}
Signal text(const std::string& t) { return Signal::makeEvent(BrainEvent::textDelta(t)); }

// A line that is not JSON yields no signal. Moving from step 0 to step 1 adds the separator as a
// text delta of its own, ahead of the new step's text. The second parser adds none, because
// "a\n\n" already ends in a blank line.
TEST(AntigravityStreamParser, StepsAreSeparatedByABlankLine) {
  AntigravityStreamParser parser;
  EXPECT_EQ(feed(parser, {"junk", piece(0, "a"), piece(0, "b"), piece(1, "c")}),
            (std::vector<Signal>{text("a"), text("b"), text("\n\n"), text("c")}));
  AntigravityStreamParser ended;
  EXPECT_EQ(feed(ended, {piece(0, "a\n\n"), piece(1, "b")}), (std::vector<Signal>{text("a\n\n"), text("b")}));
}

// Going from step 0 to a piece without a number counts as a change of step, hence the blank line
// before "b". Once such a piece has been seen, the result's full response is still passed on after
// the pieces, with no separator in front of it.
TEST(AntigravityStreamParser, UnnumberedPieceLetsTheResponseThrough) {
  AntigravityStreamParser parser;
  auto signals = feed(parser, {piece(0, "a"), piece(std::nullopt, "b"),
                               result(agenttest::json(R"({"status":"SUCCESS","response":"whole","conversation_id":"c9",
                                                         "usage":{"input_tokens":4,"output_tokens":2}})"))});
  EXPECT_EQ(signals, (std::vector<Signal>{text("a"), text("\n\n"), text("b"), text("whole"),
                                          Signal::ended(TokenUsage{4, 2}, "c9")}));
}

// With numbered pieces only, the response is not repeated. The result carries no conversation id,
// so the one from the earlier step update is reported. An input count of 1.5 is not a whole number
// and discards the usage entirely, even though the output count is valid.
TEST(AntigravityStreamParser, NumberedPiecesMakeTheResponseRedundant) {
  AntigravityStreamParser parser;
  auto signals = feed(parser, {R"({"event":"step_update","conversation_id":"c1","step_update":{"step_type":"agent_response","text_delta":"x","step_index":3}})",
                               result(agenttest::json(R"({"status":"SUCCESS","response":"x","usage":{"input_tokens":1.5,"output_tokens":2}})"))});
  EXPECT_EQ(signals, (std::vector<Signal>{text("x"), Signal::ended(std::nullopt, "c1")}));
}

// A response of nothing but whitespace counts as empty, so a SUCCESS status alone does not make a
// reply. When the result lists denied actions, the failure names the permission settings instead.
TEST(AntigravityStreamParser, EmptySuccessFailsWithItsOwnSentence) {
  AntigravityStreamParser parser;
  EXPECT_EQ(feed(parser, {result(agenttest::json(R"({"status":"SUCCESS","response":" \n "})"))}),
            (std::vector<Signal>{Signal::failed(BrainError::badResponse("Antigravity stopped before it finished the reply."))}));
  AntigravityStreamParser denied;
  EXPECT_EQ(feed(denied, {result(agenttest::json(R"({"status":"SUCCESS","denied_actions":["rm"]})"))}),
            (std::vector<Signal>{Signal::failed(BrainError::badResponse(
                "Antigravity wanted to do something its own permission settings don't allow. Allow it in Antigravity, "
                "or ask in another way."))}));
}

TEST(AntigravityStreamParser, FailureTextsAreClassified) {
  const std::string plain(500, 'q');
  // The failure text comes from the error, either an object's message or a plain string, then from
  // the response, then from the status. Matching ignores case, and a sign-in hint outranks a quota
  // hint, as the fourth row shows. Text that matches nothing is quoted, cut from 500 characters to
  // 300.
  const std::vector<std::pair<std::string, BrainError>> rows{
      {R"({"status":"ERROR","error":{"message":"QUOTA exceeded"}})", BrainError::transient(429)},
      {R"({"status":"ERROR","error":"Please Sign In"})", BrainError::unauthorized()},
      {R"({"status":"ERROR","response":"Service UNAVAILABLE"})", BrainError::transient()},
      {R"({"status":"ERROR","error":"quota hit, log in again"})", BrainError::unauthorized()},
      {R"({"status":"FAILED_X"})", BrainError::badResponse("Antigravity: FAILED_X")},
      {R"({})", BrainError::badResponse("Antigravity: ")},
      {JSONValue::object({{"status", "ERROR"}, {"error", plain}}).serialized(),
       BrainError::badResponse("Antigravity: " + plain.substr(0, 300))},
  };
  for (const auto& [body, expected] : rows) {
    AntigravityStreamParser parser;
    EXPECT_EQ(feed(parser, {result(agenttest::json(body))}), std::vector<Signal>{Signal::failed(expected)}) << body;
  }
}

TEST(AntigravityPrompt, TextCommandLineAndModels) {
  BrainRequest request{"Be kind.", {user("Hi")}, {}, " gemini "};
  ClaudeCodePlan fresh{"Hi", {}, std::nullopt};
  const std::string wrapped = std::string(AntigravityPrompt::instructionsOpening) + "Be kind." +
                              std::string(AntigravityPrompt::instructionsClosing) + "Hi";
  // The instructions are wrapped around the message only when a conversation starts. A plan that
  // resumes one sends the bare message, and so does a request with empty instructions.
  EXPECT_EQ(AntigravityPrompt::text(request, fresh), wrapped);
  EXPECT_EQ(AntigravityPrompt::text(request, ClaudeCodePlan{"Hi", {}, "conv"}), "Hi");
  request.system.clear();
  EXPECT_EQ(AntigravityPrompt::text(request, fresh), "Hi");

  // The model name is trimmed. The prompt is joined to its flag in one argument, so its spaces and
  // line break arrive intact, and a prompt cannot be mistaken for a separate option.
  EXPECT_EQ(AntigravityPrompt::arguments(" gemini ", "P q\nr", "conv"),
            (std::vector<std::string>{"--output-format", "stream-json", "--disable-slash-commands", "--model", "gemini",
                                      "--conversation", "conv", "-p=P q\nr"}));
  EXPECT_EQ(AntigravityPrompt::arguments("   ", "P", std::nullopt),
            (std::vector<std::string>{"--output-format", "stream-json", "--disable-slash-commands", "-p=P"}));
  // Only the part before the tab is kept. Lines with no tab, with a space in the id or with an
  // empty id are dropped, while "flash" stays although its label is empty.
  EXPECT_EQ(AntigravityPrompt::models("gemini-3\tGemini 3\nHeading without tab\nbad name\tx\n\n\tempty\nflash\t\n"),
            (std::vector<std::string>{"gemini-3", "flash"}));
}

// Against the stand-in `agy` program.
class AntigravityHostTest : public ::testing::Test {
 protected:
  AntigravityHostTest() {
    // Both callbacks capture the fixture and read its members when they are called, so a test can
    // change m_program or m_extra after construction and affect later runs.
    auto launcher = std::make_shared<InstalledClaudeCode>(
        m_folder / "Antigravity", "Antigravity", [this] { return m_program; },
        [this](const Environment& inherited) {
          Environment env = AntigravityLocator::environment(inherited, homeFolder());
          env["FAKE_LOG"] = (m_folder / "runs.jsonl").string();
          // Applied last, so a test's own values win over the located environment and the log
          // path.
          for (const auto& [name, value] : m_extra) env[name] = value;
          return env;
        },
        AgentLaunchOptions{.outputTimeLimit = 2s, .terminateGrace = 300ms});
    m_brain = std::make_unique<AntigravityBrain>(std::make_shared<AntigravityHost>(launcher));
  }
  agenttest::Outcome step(const BrainRequest& request) {
    auto stream = m_brain->send(request);
    return agenttest::collect(*stream);
  }
  // Runs count from zero in the order they were logged. A run that was never logged makes at()
  // throw, which fails the test.
  std::vector<std::string> argv(size_t run) {
    return agenttest::strings(*agenttest::logRecords(m_folder / "runs.jsonl").at(run).get("argv"));
  }

  agenttest::TempFolder m_folder;
  std::optional<std::string> m_program = agenttest::fixture("agy");
  Environment m_extra;
  // Declared last and therefore destroyed first, while the folder and the settings its launcher's
  // callbacks read still exist.
  std::unique_ptr<AntigravityBrain> m_brain;
};

TEST_F(AntigravityHostTest, StreamsStepsAndResumesTheConversation) {
  BrainRequest first{"Be kind.", {user("scenario:steps")}, {}, "gemini"};
  auto one = step(first);
  ASSERT_FALSE(one.error) << one.error->description();
  EXPECT_EQ(one.text(), "Hello there\n\nSecond step");
  EXPECT_EQ(one.events.back(), BrainEvent::finished(TokenUsage{12, 5}));
  auto args = argv(0);
  EXPECT_TRUE(args.back().starts_with("-p=" + std::string(AntigravityPrompt::instructionsOpening) + "Be kind."));
  auto record = agenttest::logRecords(m_folder / "runs.jsonl").at(0);
  EXPECT_EQ(*record.string("stdin"), "\n");
  EXPECT_EQ(*record.get("env")->get("MCP_TOOL_TIMEOUT"), JSONValue());

  // Repeats the first exchange exactly, including the reply as received, and adds one message.
  // That lets the brain resume the conversation and send only the new text, without instructions
  // or history.
  BrainRequest second{"Be kind.", {user("scenario:steps"), assistant(one.text()), user("scenario:steps again")}, {}, "gemini"};
  ASSERT_FALSE(step(second).error);
  args = argv(1);
  auto conversation = std::find(args.begin(), args.end(), "--conversation");
  ASSERT_NE(conversation, args.end());
  EXPECT_EQ(args.back(), "-p=scenario:steps again");

  // Another model: the history is written out again.
  second.model = "other";
  ASSERT_FALSE(step(second).error);
  auto third = argv(2);
  EXPECT_EQ(std::find(third.begin(), third.end(), "--conversation"), third.end());
  EXPECT_NE(third.back().find("<earlier_conversation>"), std::string::npos);
}

TEST_F(AntigravityHostTest, FailuresOfTheProgram) {
  EXPECT_EQ(step(BrainRequest{"", {user("scenario:quota")}, {}, ""}).error, BrainError::transient(429));
  // The output ends without a result event. Text already streamed is kept, and the step then fails
  // with the same sentence as an empty success.
  auto cut = step(BrainRequest{"", {user("scenario:noresult")}, {}, ""});
  EXPECT_EQ(cut.text(), "Half");
  EXPECT_EQ(cut.error, BrainError::badResponse("Antigravity stopped before it finished the reply."));
  EXPECT_EQ(step(BrainRequest{"", {user("plain")}, {}, ""}).text(), "Plain answer");
  m_program.reset();
  EXPECT_EQ(step(BrainRequest{"", {user("plain")}, {}, ""}).error, BrainError::unreachable("Antigravity"));
}

// A chat longer than one argument may hold (as after a restart, when the whole history is
// written out) goes on with its newest part; a message too long by itself says so, and the
// program is not started.
TEST_F(AntigravityHostTest, ALongChatGoesOnWithItsNewestPart) {
  std::vector<Message> history;
  // 300 pairs of more than 2,000 bytes each come to over 600,000 bytes, far above the 131,072 that
  // the prompt argument is held to below.
  for (int i = 0; i < 300; ++i) {
    history.push_back(user("question " + std::to_string(i) + " " + std::string(1000, 'q')));
    history.push_back(assistant("answer " + std::to_string(i) + " " + std::string(1000, 'a')));
  }
  history.push_back(user("plain newest"));
  auto longChat = step(BrainRequest{"Be kind.", history, {}, ""});
  ASSERT_FALSE(longChat.error) << longChat.error->description();
  EXPECT_EQ(longChat.text(), "Plain answer");
  const std::string prompt = argv(0).back();
  EXPECT_LE(prompt.size(), size_t{128} << 10);
  EXPECT_TRUE(prompt.ends_with("plain newest"));
  EXPECT_NE(prompt.find("answer 299 "), std::string::npos);
  EXPECT_EQ(prompt.find("question 0 "), std::string::npos);
  EXPECT_NE(prompt.find("Be kind."), std::string::npos);

  // 204,800 bytes in a single message: there is no older history to drop, so shortening the chat
  // cannot help.
  auto tooLong = step(BrainRequest{"", {user("plain " + std::string(200 << 10, 'x'))}, {}, ""});
  EXPECT_EQ(tooLong.error,
            BrainError::badResponse("Antigravity could not be started: this message, its attachments and the assistant's "
                                    "instructions are longer than the system lets a program be given. Shorten the "
                                    "message or send fewer attachments."));
  // Still the one record from the long chat, which shows that the refused message started no run.
  EXPECT_EQ(agenttest::logRecords(m_folder / "runs.jsonl").size(), 1u);
}

TEST_F(AntigravityHostTest, StoppingTerminatesTheProgram) {
  std::stop_source stop;
  auto stream = m_brain->send(BrainRequest{"", {user("scenario:hang")}, {}, ""}, stop.get_token());
  auto first = stream->next();
  // The outer check rules out an error and the inner one the end of the stream. Waiting for a
  // first event makes sure the program is running before the stop is requested.
  ASSERT_TRUE(first && *first);
  stop.request_stop();
  // Three seconds leave room for the 300 ms the launcher grants between asking the program to end
  // and forcing it. The stream must then end without an error, since a stop is not a failure.
  auto rest = agenttest::collect(*stream, 3s);
  EXPECT_FALSE(rest.error);
  EXPECT_FALSE(rest.timedOut);
}

TEST_F(AntigravityHostTest, ConnectionCheckListsModels) {
  EXPECT_EQ(m_brain->checkConnection(), (std::vector<std::string>{"gemini-3-pro", "claude-sonnet"}));
  m_extra["FAKE_AGY_MODELS"] = "none";
  EXPECT_EQ(m_brain->checkConnection(), std::unexpected(BrainError::unauthorized()));
  m_extra["FAKE_AGY_MODELS"] = "hang";
  EXPECT_EQ(m_brain->checkConnection(), std::unexpected(BrainError::timedOut()));
  EXPECT_EQ(AntigravityBrain::explanations().size(), 2u);
}

}  // namespace
}  // namespace tovik
