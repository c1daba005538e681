/*
 * Feeds hand-written JSON lines to ClaudeCodeStreamParser and checks the signals that come back.
 * Small builders wrap an event in its stream_event envelope, feed() runs lines through one parser
 * in order and joins the signals, and the tests compare them with an expected event, pause, end or
 * failure. A parser keeps open tool arguments and usage from line to line, so the order of lines
 * matters and unrelated sequences get a new parser. The last part runs a table of result errors
 * through one parameterized test.
 */
#include "Brains/ClaudeCodeStream.h"
#include "Brains/LineParser.h"

#include <gtest/gtest.h>

#include "AgentTestSupport.h"

namespace tovik {
namespace {

using Signal = ClaudeCodeSignal;

std::string streamEvent(const std::string& event) {
  return R"({"type":"stream_event","parent_tool_use_id":null,"event":)" + event + "}";
}
// The text is pasted into the JSON as it stands, so it must need no escaping. jsonDelta, whose
// fragments hold quotes, goes through JSONValue instead.
std::string textDelta(const std::string& text) {
  return streamEvent(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" + text + R"("}})");
}
std::string toolStart(const std::string& id, const std::string& name) {
  return streamEvent(R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":")" + id +
                     R"(","name":")" + name + R"(","input":{}}})");
}
// Serializing escapes the fragment's own quotes, so a cut piece such as {"a": still travels inside
// a readable event. No index is sent, so the tests rely on the parser adding the fragment to the
// call that is open.
std::string jsonDelta(const std::string& partial) {
  JSONValue e = JSONValue::object(
      {{"type", "content_block_delta"}, {"delta", JSONValue::object({{"type", "input_json_delta"}, {"partial_json", partial}})}});
  return streamEvent(e.serialized());
}
const std::string kBlockStop = streamEvent(R"({"type":"content_block_stop","index":1})");
const std::string kMessageStop = streamEvent(R"({"type":"message_stop"})");
// usage is the text of a JSON object. When it is empty the key is left out altogether, which is
// not the same as sending zero counts.
std::string messageDelta(const std::string& reason, const std::string& usage = "") {
  return streamEvent(R"({"type":"message_delta","delta":{"stop_reason":")" + reason + "\"}" +
                     (usage.empty() ? "" : ",\"usage\":" + usage) + "}");
}

std::vector<Signal> feed(ClaudeCodeStreamParser& parser, const std::vector<std::string>& lines) {
  std::vector<Signal> out;
  for (const auto& line : lines)
    for (auto& s : parser.consume(line)) out.push_back(std::move(s));
  return out;
}

// Seven lines go in and one signal comes out. The "inner" delta is well formed but names a parent
// tool use, where streamEvent sends null, so it must not show up as reply text; an empty delta
// gives no signal either.
TEST(ClaudeCodeStreamParser, TextDeltasAndUnusableLines) {
  ClaudeCodeStreamParser parser;
  auto signals = feed(parser, {"not json", R"({"type":"system","subtype":"init"})", textDelta("Hi"), textDelta(""),
                               R"({"type":"stream_event","parent_tool_use_id":"toolu_9","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"inner"}}})",
                               R"({"type":7})", streamEvent(R"({"type":"ping"})")});
  ASSERT_EQ(signals.size(), 1u);
  EXPECT_EQ(signals[0], Signal::makeEvent(BrainEvent::textDelta("Hi")));
}

TEST(ClaudeCodeStreamParser, ToolCallsJoinTheirArgumentsAndLoseTheServerPrefix) {
  ClaudeCodeStreamParser parser;
  // The fragments join to {"a": 1} and are read as one value at the block stop. The second call
  // gets no fragment at all, which must give an empty object and not a failure, and its name has
  // no prefix to lose.
  auto signals = feed(parser, {toolStart("toolu_1", "mcp__tovik__calendar_add"), jsonDelta("{\"a\":"), jsonDelta(" 1}"),
                               kBlockStop, toolStart("toolu_2", "Other"), kBlockStop});
  ASSERT_EQ(signals.size(), 2u);
  EXPECT_EQ(signals[0].event.call, (ToolCall{"toolu_1", "calendar_add", agenttest::json(R"({"a":1})")}));
  EXPECT_EQ(signals[1].event.call, (ToolCall{"toolu_2", "Other", JSONValue::object()}));
}

TEST(ClaudeCodeStreamParser, UnreadableToolArgumentsFail) {
  ClaudeCodeStreamParser parser;
  auto signals = feed(parser, {toolStart("toolu_1", "x"), jsonDelta("{\"a\":"), kBlockStop});
  ASSERT_EQ(signals.size(), 1u);
  EXPECT_EQ(signals[0], Signal::failed(BrainError::badResponse("Claude sent a tool call that could not be read.")));
}

// A program that sends a tool call's arguments without end fails once they pass what a chat
// keeps; arguments within it stay whole.
TEST(ClaudeCodeStreamParser, ArgumentsPastWhatAChatKeepsFail) {
  const std::string piece(64 * 1024, 'a');
  for (const bool endless : {false, true}) {
    ClaudeCodeStreamParser parser;
    feed(parser, {toolStart("toolu_1", "x"), jsonDelta("{\"a\":\"")});
    size_t fed = 0;
    // The endless run may feed twice the bound, so a parser that never fails still ends the loop.
    // The other run stops a whole piece short, which leaves room for the few bytes that open and
    // close the JSON around the pieces.
    const size_t most = endless ? 2 * kMaxHeldBytes : kMaxHeldBytes - piece.size();
    std::vector<Signal> signals;
    while (signals.empty() && fed + piece.size() <= most) {
      signals = parser.consume(jsonDelta(piece));
      fed += piece.size();
    }
    if (endless) {
      ASSERT_EQ(signals.size(), 1u);
      EXPECT_EQ(signals[0], Signal::failed(BrainError::badResponse(std::string(kHeldTooLongMessage))));
      // fed already counts the piece that failed, so the failure may come at the latest with the
      // piece that crosses the bound.
      EXPECT_LE(fed, kMaxHeldBytes + piece.size());
      continue;
    }
    ASSERT_TRUE(signals.empty());
    signals = feed(parser, {jsonDelta("\"}"), kBlockStop});
    ASSERT_EQ(signals.size(), 1u);
    // The value holds the pieces alone, without the opening and closing JSON, so its length must
    // equal fed exactly.
    EXPECT_EQ(signals[0].event.call.arguments.get("a")->stringValue()->size(), fed);
  }
}

TEST(ClaudeCodeStreamParser, PauseCarriesUsageOnceAndEndCarriesSession) {
  ClaudeCodeStreamParser parser;
  const std::string usage =
      R"({"input_tokens":10,"cache_read_input_tokens":200,"cache_creation_input_tokens":5,"output_tokens":7})";
  // Input is the sum 10 + 200 + 5 = 215, cache tokens included. The second message_stop must add
  // nothing, or the same usage would be counted twice.
  auto signals = feed(parser, {messageDelta("tool_use", usage), kMessageStop, kMessageStop});
  ASSERT_EQ(signals.size(), 1u);
  EXPECT_EQ(signals[0], Signal::paused(TokenUsage{215, 7}));

  // An end_turn stop gives no signal by itself; the end waits for the result line, which brings
  // the session id. The input count is 0 and not 215, so usage from before the pause must not leak
  // into this message.
  signals = feed(parser, {messageDelta("end_turn", R"({"output_tokens":3})"), kMessageStop,
                          R"({"type":"result","subtype":"success","is_error":false,"session_id":"abc"})"});
  ASSERT_EQ(signals.size(), 1u);
  EXPECT_EQ(signals[0], Signal::ended(TokenUsage{0, 3}, "abc"));
  EXPECT_EQ(feed(parser, {R"({"type":"result","subtype":"success"})"})[0], Signal::ended(TokenUsage{0, 3}, std::nullopt));
}

TEST(ClaudeCodeStreamParser, RefusalFails) {
  ClaudeCodeStreamParser parser;
  auto signals = feed(parser, {messageDelta("refusal"), kMessageStop});
  ASSERT_EQ(signals.size(), 1u);
  EXPECT_EQ(signals[0], Signal::failed(BrainError::refused()));
}

// is_error is false here, yet a result that names no subtype must not pass as a success.
TEST(ClaudeCodeStreamParser, ResultWithoutSubtypeIsAFailure) {
  ClaudeCodeStreamParser parser;
  auto signals = feed(parser, {R"({"type":"result","is_error":false,"result":"Something broke"})"});
  ASSERT_EQ(signals.size(), 1u);
  EXPECT_EQ(signals[0], Signal::failed(BrainError::badResponse("Claude Code: Something broke")));
}

struct ErrorRow {
  const char* name;
  // The error kind sent on an assistant line ahead of the result. Without a value that line is not
  // sent, and the result's text alone has to decide.
  std::optional<std::string> announced;
  std::string text;
  BrainError expected;
};

void PrintTo(const ErrorRow& row, std::ostream* os) { *os << row.name; }

class ClaudeCodeResultErrors : public ::testing::TestWithParam<ErrorRow> {};

TEST_P(ClaudeCodeResultErrors, Classified) {
  const auto& row = GetParam();
  ClaudeCodeStreamParser parser;
  std::vector<std::string> lines;
  if (row.announced) lines.push_back(R"({"type":"assistant","error":")" + *row.announced + "\"}");
  lines.push_back(JSONValue::object({{"type", "result"}, {"subtype", "error_during_execution"}, {"is_error", true},
                                     {"result", row.text}})
                      .serialized());
  auto signals = feed(parser, lines);
  ASSERT_EQ(signals.size(), 1u);
  EXPECT_EQ(signals[0], Signal::failed(row.expected));
}

// 167 rounds of six characters give 1002, cut to 1000: well past the 300 characters that the
// "other" row expects to be kept.
const std::string kThousand = [] {
  std::string s;
  while (s.size() < 1000) s += "words ";
  return s.substr(0, 1000);
}();

// The rows fix which clue wins when kind and text disagree. A billing kind gives way to a text
// about a usage limit and becomes transient 429, while an authentication kind stands even when the
// text says "Overloaded". Text that matches nothing is passed on behind "Claude Code: ", cut to
// 300 characters.
INSTANTIATE_TEST_SUITE_P(
    Rows, ClaudeCodeResultErrors,
    ::testing::Values(
        ErrorRow{"billing", "billing_error", "Credit balance is too low",
                 BrainError::badResponse("Claude Code reported a billing problem with your Claude account.")},
        ErrorRow{"billingButRateWords", "billing_error", "Usage limit reached", BrainError::transient(429)},
        ErrorRow{"authKindWins", "authentication_failed", "Overloaded", BrainError::unauthorized()},
        ErrorRow{"loginText", std::nullopt, "Please run /login", BrainError::unauthorized()},
        ErrorRow{"rateKind", "rate_limit", "slow down", BrainError::transient(429)},
        ErrorRow{"overflow", std::nullopt, "Prompt is too long", BrainError::contextTooLong()},
        ErrorRow{"serverKind", "server_error", "boom", BrainError::transient()},
        ErrorRow{"overloaded", std::nullopt, "Overloaded", BrainError::transient()},
        ErrorRow{"other", std::nullopt, kThousand, BrainError::badResponse("Claude Code: " + kThousand.substr(0, 300))}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovik
