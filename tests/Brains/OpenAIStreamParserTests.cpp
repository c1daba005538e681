/*
 * Feeds event-stream lines to OpenAIStreamParser and checks the events it returns. Text passes
 * through as it arrives, while the fragments of a tool call are held and joined until the response
 * ends, by its end marker or by the end of input. Then the calls come out, each after its extra
 * data if it has some, followed by one finished event with the last usable usage. A table covers
 * cases that are just lines in and events out; the tests after it need random ids, repeated
 * finishing or a very long input.
 */
#include "Brains/OpenAIStreamParser.h"

#include <gtest/gtest.h>

#include "AssistantCore/Text.h"
#include "AssistantCore/UUID.h"
#include "BrainTestSupport.h"

namespace tovik {
namespace {

using testing::json;
using testing::parseLines;
using testing::ParserCase;

// Puts a delta into a complete chunk on one data line. No blank line is added, and the tests often
// place such lines directly after one another, so a line whose JSON is complete must count as a
// chunk by itself.
std::string chunk(const std::string& delta) {
  return R"(data: {"id":"c1","object":"chat.completion.chunk","choices":[{"index":0,"delta":)" + delta + "}]}";
}
// Takes the whole tool_calls array as JSON text, so one chunk can carry fragments of several
// calls, told apart by their index.
std::string toolChunk(const std::string& fragments) { return chunk(R"({"tool_calls":)" + fragments + "}"); }

// Adds nothing of its own; it ties the table's row type to the test below.
class OpenAIStreamParserCases : public ::testing::TestWithParam<ParserCase> {};

TEST_P(OpenAIStreamParserCases, GivesTheEventsOfTheLines) {
  const ParserCase& c = GetParam();
  OpenAIStreamParser parser;
  auto outcome = parseLines(parser, c.lines, true);
  // The parser is new for each row, so no held call or usage carries over. Both the full list of
  // events and the error are compared, so an extra event fails a row as surely as a missing one.
  EXPECT_EQ(outcome.events, c.events);
  EXPECT_EQ(outcome.error, c.error);
}

// Each row holds a name, the lines, the expected events and the expected error. The name becomes
// the test's name, so it must be unique and made of letters and digits. Calls keep the order in
// which they first appeared, not that of their index: index 1 arrives first as one, so it comes
// out before zero, and the later fragments still reach the right call by index. A new id on a used
// index starts another call. Usage needs prompt_tokens, so 5 alone gives {5, 0} and the later
// completion count of 8 is ignored.
INSTANTIATE_TEST_SUITE_P(
    Lines, OpenAIStreamParserCases,
    ::testing::Values(
        ParserCase{"TwoTextPiecesThenDone",
                   {": keep-alive", "event: message", chunk(R"({"role":"assistant","content":""})"),
                    chunk(R"({"content":"Hel"})"), R"(data:{"choices":[{"index":0,"delta":{"content":"lo"}}]})",
                    "data: [DONE]  "},
                   {BrainEvent::textDelta("Hel"), BrainEvent::textDelta("lo"), BrainEvent::finished(std::nullopt)},
                   {}},
        ParserCase{"NullErrorInEveryChunkIsNoError",
                   {R"(data: {"error":null,"choices":[{"index":0,"delta":{"content":"ok"}}]})", "data: [DONE]"},
                   {BrainEvent::textDelta("ok"), BrainEvent::finished(std::nullopt)},
                   {}},
        ParserCase{"DataOverSeveralLinesIsOneChunk",
                   {R"(data: {"choices":[{"index":0,)", R"(data: "delta":{"content":"joined"}}]})", "",
                    R"(data: {"broken":)", "", chunk(R"({"content":"after"})"), "data: [DONE]"},
                   {BrainEvent::textDelta("joined"), BrainEvent::textDelta("after"), BrainEvent::finished(std::nullopt)},
                   {}},
        ParserCase{"UsageChunkWithEmptyChoices",
                   {chunk(R"({"content":"x"})"), R"(data: {"choices":[],"usage":{"prompt_tokens":12,"completion_tokens":3}})",
                    "data: [DONE]"},
                   {BrainEvent::textDelta("x"), BrainEvent::finished(TokenUsage{12, 3})},
                   {}},
        ParserCase{"UsageWithoutPromptTokensIsIgnored",
                   {R"(data: {"choices":[],"usage":{"prompt_tokens":5}})", R"(data: {"choices":[],"usage":{"completion_tokens":8}})",
                    "data: [DONE]"},
                   {BrainEvent::finished(TokenUsage{5, 0})},
                   {}},
        ParserCase{"ArgumentsAssembleAcrossFragments",
                   {toolChunk(R"([{"index":0,"id":"a","type":"function","function":{"name":"f","arguments":"{\"x\""}}])"),
                    toolChunk(R"([{"index":0,"function":{"arguments":":1}"}}])"), "data: [DONE]"},
                   {BrainEvent::toolCall(ToolCall{"a", "f", JSONValue::object({{"x", 1}})}), BrainEvent::finished(std::nullopt)},
                   {}},
        ParserCase{"ReusedIndexWithNewIdStartsANewCall",
                   {toolChunk(R"([{"index":0,"id":"a","function":{"name":"f","arguments":"{}"}}])"),
                    toolChunk(R"([{"index":0,"id":"b","function":{"name":"g","arguments":"{\"k\":true}"}}])"), "data: [DONE]"},
                   {BrainEvent::toolCall(ToolCall{"a", "f", JSONValue::object()}),
                    BrainEvent::toolCall(ToolCall{"b", "g", JSONValue::object({{"k", true}})}), BrainEvent::finished(std::nullopt)},
                   {}},
        ParserCase{"CallsComeInOrderOfFirstAppearance",
                   {toolChunk(R"([{"index":1,"id":"one","function":{"name":"f1"}}])"),
                    toolChunk(R"([{"index":0,"id":"zero","function":{"name":"f0"}}])"),
                    toolChunk(R"([{"index":0,"function":{"arguments":"{\"a\":0}"}},{"index":1,"function":{"arguments":"{\"a\":1}"}}])")},
                   {BrainEvent::toolCall(ToolCall{"one", "f1", JSONValue::object({{"a", 1}})}),
                    BrainEvent::toolCall(ToolCall{"zero", "f0", JSONValue::object({{"a", 0}})}),
                    BrainEvent::finished(std::nullopt)},
                   {}},
        ParserCase{"ArrayArgumentsFail",
                   {toolChunk(R"([{"index":0,"id":"a","function":{"name":"f","arguments":"[1]"}}])"), "data: [DONE]"},
                   {},
                   BrainError::badResponse("The model sent a tool call that could not be read.")},
        ParserCase{"ExtraContentComesBeforeItsCall",
                   {toolChunk(R"([{"index":0,"id":"a","function":{"name":"f","arguments":"{}"},"extra_content":{"google":{"thought_signature":"sig"}}}])"),
                    toolChunk(R"([{"index":1,"id":"b","function":{"name":"g","arguments":"{}"},"extra_content":null}])"),
                    "data: [DONE]"},
                   {BrainEvent::providerBlock(json(R"({"provider":"openai","tool_call_id":"a","extra_content":{"google":{"thought_signature":"sig"}}})")),
                    BrainEvent::toolCall(ToolCall{"a", "f", JSONValue::object()}),
                    BrainEvent::toolCall(ToolCall{"b", "g", JSONValue::object()}), BrainEvent::finished(std::nullopt)},
                   {}},
        ParserCase{"ErrorObjectWithMessage",
                   {chunk(R"({"content":"partial"})"), R"(data: {"error":{"message":"model crashed","code":500}})"},
                   {BrainEvent::textDelta("partial")},
                   BrainError::badResponse("model crashed")},
        ParserCase{"ErrorText", {R"(data: {"error":"boom"})"}, {}, BrainError::badResponse("The server reported an error.")},
        ParserCase{"SecondDoneGivesNothingAndLateTextStillPasses",
                   {"data: [DONE]", chunk(R"({"content":"late"})"), "data: [DONE]"},
                   {BrainEvent::finished(std::nullopt), BrainEvent::textDelta("late")},
                   {}},
        ParserCase{"CallWithoutNameIsDropped",
                   {toolChunk(R"([{"index":0,"id":"a","function":{"arguments":"{}"}}])"), "data: [DONE]"},
                   {BrainEvent::finished(std::nullopt)},
                   {}},
        // Ended by its blank line; one left open at the end of the body is a cut (EventStreamTests).
        ParserCase{"NotJSONIsIgnored", {"data: {oops", "", "data:", "datum: x"}, {BrainEvent::finished(std::nullopt)}, {}}),
    [](const auto& info) { return info.param.name; });

TEST(OpenAIStreamParser, NamedCallWithoutIdOrArgumentsGetsAnIdAndAnEmptyObject) {
  OpenAIStreamParser parser;
  // A name is enough for a call. Without it the call is dropped, as the table shows, but a missing
  // id is made up here and missing arguments become an empty object.
  auto outcome = parseLines(parser, {toolChunk(R"([{"index":0,"function":{"name":"f"}}])"), "data: [DONE]"});
  auto calls = outcome.calls();
  ASSERT_EQ(calls.size(), 1u);
  const ToolCall& call = calls[0];
  EXPECT_TRUE(call.id.starts_with("call-"));
  // Five characters of prefix and the 36 of a UUID in text form. The exact size rules out anything
  // after it.
  EXPECT_EQ(call.id.size(), 5u + 36u);
  EXPECT_TRUE(isUUID(call.id.substr(5)));
  // Text equal to its own uppercase form holds no lowercase letters, so the hex digits of the id
  // must be capitals.
  EXPECT_EQ(call.id.substr(5), text::uppercased(call.id.substr(5)));
  EXPECT_EQ(call.arguments, JSONValue::object());
}

TEST(OpenAIStreamParser, ResponseWithoutDoneFinishesAtTheEnd) {
  OpenAIStreamParser parser;
  // There is no end marker, so the held call has to come out when the input ends.
  auto outcome = parseLines(parser, {toolChunk(R"([{"index":0,"id":"a","function":{"name":"f","arguments":"{}"}}])")});
  EXPECT_EQ(outcome.events, (std::vector<BrainEvent>{BrainEvent::toolCall(ToolCall{"a", "f", JSONValue::object()}),
                                                     BrainEvent::finished(std::nullopt)}));
  // The response has already finished, so finishing again succeeds but must not repeat the call or
  // the finished event.
  EXPECT_EQ(parser.finish().value(), std::vector<BrainEvent>{});
}

// A server that sends a call's arguments without end is stopped once they pass what a chat
// keeps, not read on to its body's limit; arguments within it stay whole.
TEST(OpenAIStreamParser, ArgumentsPastWhatAChatKeepsEndTheResponse) {
  const std::string piece(64 * 1024, 'a');
  // Each feeding of this line adds 65536 characters to the call at index 0. It has no id, so it
  // continues that call and does not start another.
  const std::string more = toolChunk(R"([{"index":0,"function":{"arguments":")" + piece + R"("}}])");
  for (const bool endless : {false, true}) {
    OpenAIStreamParser parser;
    // The arguments open a JSON string and leave it open, so the pieces that follow become the
    // value of x.
    ASSERT_TRUE(parser.consume(toolChunk(R"([{"index":0,"id":"a","function":{"name":"f","arguments":"{\"x\":\""}}])")));
    size_t fed = 0;
    // The endless run may go to twice the limit, far enough to meet the error. The other run stays
    // one piece below the limit, which leaves room for the six characters that open the arguments
    // and the two that close them.
    const size_t most = endless ? 2 * kMaxHeldBytes : kMaxHeldBytes - piece.size();
    std::optional<BrainError> error;
    // Ends at the first error, or when one more piece would pass the amount chosen for this run.
    while (!error && fed + piece.size() <= most) {
      if (auto events = parser.consume(more); !events) error = events.error();
      // Also counts the piece that was refused, which the check below allows for.
      fed += piece.size();
    }
    if (endless) {
      EXPECT_EQ(error, BrainError::badResponse(std::string(kHeldTooLongMessage)));
      // The error may come at the latest with the first piece that passes the limit, so fed can
      // exceed it by at most one piece.
      EXPECT_LE(fed, kMaxHeldBytes + piece.size());
      continue;
    }
    ASSERT_FALSE(error);
    // Closes the string and the object, so the joined arguments are valid JSON when the call is
    // released.
    ASSERT_TRUE(parser.consume(toolChunk(R"([{"index":0,"function":{"arguments":"\"}"}}])")));
    auto calls = parseLines(parser, {"data: [DONE]"}, false).calls();
    ASSERT_EQ(calls.size(), 1u);
    // The opening and closing parts add nothing to the value of x, so its length equals fed
    // exactly when no piece was lost or cut.
    EXPECT_EQ(calls[0].arguments.get("x")->stringValue()->size(), fed);
  }
}

}  // namespace
}  // namespace tovik
