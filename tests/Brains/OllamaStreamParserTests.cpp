/*
 * Feeds lines straight into OllamaStreamParser and checks the events and errors that come out,
 * with no network in between. Each line is one JSON object that may hold text, tool calls, an
 * error or the final counts. Every test uses a fresh parser, since a parser follows one response
 * from its first line to its end.
 */
#include "Brains/OllamaStreamParser.h"

#include <set>

#include <gtest/gtest.h>

#include "AssistantCore/UUID.h"
#include "BrainTestSupport.h"

namespace tovik {
namespace {

using testing::parseLines;

TEST(OllamaStreamParser, TextThenDoneWithCounts) {
  OllamaStreamParser parser;
  // Empty content gives no event and a line that isn't JSON is skipped, so four lines give two
  // events. The counts 20 and 5 become TokenUsage{20, 5}.
  auto outcome = parseLines(parser, {
      R"({"model":"llama3","message":{"role":"assistant","content":"Hi"},"done":false})",
      R"({"model":"llama3","message":{"role":"assistant","content":""},"done":false})",
      "not json at all",
      R"({"model":"llama3","message":{"role":"assistant","content":""},"done":true,"done_reason":"stop","prompt_eval_count":20,"eval_count":5})",
  });
  EXPECT_EQ(outcome.events, (std::vector<BrainEvent>{BrainEvent::textDelta("Hi"), BrainEvent::finished(TokenUsage{20, 5})}));
  EXPECT_FALSE(outcome.error);
}

TEST(OllamaStreamParser, DoneWithoutCountsGivesZeros) {
  OllamaStreamParser parser;
  // A count that is missing or not a whole number is taken as 0, so 2.5 does not become 2.
  auto outcome = parseLines(parser, {R"({"done":true,"eval_count":2.5})"});
  EXPECT_EQ(outcome.events, std::vector<BrainEvent>{BrainEvent::finished(TokenUsage{0, 0})});
}

TEST(OllamaStreamParser, ToolCallArgumentsInEveryShape) {
  OllamaStreamParser parser;
  // Seven entries give six calls: the one without a name is dropped, but an empty name is kept.
  // Arguments may be an object or text that parses to one. The number 7 and the text "[1]" are
  // neither and become an empty object.
  auto outcome = parseLines(parser, {
      R"({"message":{"role":"assistant","content":"","tool_calls":[)"
      R"({"function":{"name":"a","arguments":{"city":"Oslo","n":[1,2]}}},)"
      R"({"function":{"name":"b","arguments":"{\"x\":1}"}},)"
      R"({"function":{"name":"c","arguments":7}},)"
      R"({"function":{"name":"d","arguments":"[1]"}},)"
      R"({"function":{"name":"","arguments":{}}},)"
      R"({"function":{"arguments":{}}},)"
      R"({"id":"server-id","function":{"name":"e"}}]},"done":false})",
  });
  auto calls = outcome.calls();
  ASSERT_EQ(calls.size(), 6u);
  std::vector<std::pair<std::string, JSONValue>> expected = {
      {"a", testing::json(R"({"city":"Oslo","n":[1,2]})")},
      {"b", JSONValue::object({{"x", 1}})},
      {"c", JSONValue::object()},
      {"d", JSONValue::object()},
      {"", JSONValue::object()},
      {"e", JSONValue::object()},
  };
  std::set<std::string> ids;
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].name, expected[i].first);
    EXPECT_EQ(calls[i].arguments, expected[i].second) << calls[i].name;
    // Must stop the test on failure, because substr(7) below throws when the id is shorter than
    // the seven characters of the prefix. The last entry brings its own id, server-id, and that
    // one is replaced too.
    ASSERT_TRUE(calls[i].id.starts_with("ollama-"));
    EXPECT_TRUE(isUUID(calls[i].id.substr(7)));
    ids.insert(calls[i].id);
  }
  EXPECT_EQ(ids.size(), calls.size()) << "every call gets a fresh id";
}

TEST(OllamaStreamParser, ErrorTextFailsWithExactlyThatText) {
  OllamaStreamParser parser;
  auto outcome = parseLines(parser, {R"({"message":{"content":"a"}})", R"({"error":"model 'x' not found, try pulling it first"})"});
  EXPECT_EQ(outcome.text(), "a");
  EXPECT_EQ(outcome.error, BrainError::badResponse("model 'x' not found, try pulling it first"));

  OllamaStreamParser other;
  // An error that is an object and not text does not fail the response here.
  EXPECT_FALSE(parseLines(other, {R"({"error":{"message":"not text"}})"}).error);
}

TEST(OllamaStreamParser, OneLineGivesTextThenCallsThenFinished) {
  OllamaStreamParser parser;
  auto outcome = parseLines(parser, {
      R"({"message":{"content":"ok","tool_calls":[{"function":{"name":"f","arguments":{}}}]},"done":true,"prompt_eval_count":1,"eval_count":2})",
  });
  // The size is asserted first, since the lines below index into the events. The finished event
  // must come last even when text, call and counts share one line.
  ASSERT_EQ(outcome.events.size(), 3u);
  EXPECT_EQ(outcome.events[0], BrainEvent::textDelta("ok"));
  EXPECT_EQ(outcome.events[1].kind, BrainEvent::Kind::toolCall);
  EXPECT_EQ(outcome.events[2], BrainEvent::finished(TokenUsage{1, 2}));
}

}  // namespace
}  // namespace tovik
