/*
 * Drives ClaudeStreamParser with event-stream lines and checks the events and the error that
 * result. A table of cases goes through one parameterized test, in which parseLines collects the
 * outcome of a new parser for each case. Blocks open with content_block_start, grow by deltas
 * under the same index and give their event at content_block_stop; usage and stop reason gather
 * until message_stop. A separate test feeds tool arguments and thinking piece by piece, to check
 * that what the parser holds is bounded and that content within the bound arrives whole.
 */
#include "Brains/ClaudeStreamParser.h"

#include <gtest/gtest.h>

#include "BrainTestSupport.h"

namespace tovik {
namespace {

using testing::json;
using testing::parseLines;
using testing::ParserCase;

// Gives 10 + 200 + 5 = 215 input tokens. The output count of 1 is only a first value, which the
// count in a later message_delta replaces: 42 in one case, 64000 in another.
const std::string kStart = R"(data: {"type":"message_start","message":{"usage":{"input_tokens":10,"cache_read_input_tokens":200,"cache_creation_input_tokens":5,"output_tokens":1}}})";
// The cases that expect a finished event all end with this line. A stop reason alone does not
// finish a response, and a stream cut off before this line gives neither a finished event nor an
// error.
const std::string kStop = R"(data: {"type":"message_stop"})";

BrainEvent finished(int64_t in, int64_t out) { return BrainEvent::finished(TokenUsage{in, out}); }

class ClaudeStreamParserCases : public ::testing::TestWithParam<ParserCase> {};

// The last argument is false, so the parser is not told that the stream has ended. What a case
// expects must therefore come from its lines alone, even where the last data line has no blank
// line after it.
TEST_P(ClaudeStreamParserCases, GivesTheEventsOfTheLines) {
  const ParserCase& c = GetParam();
  ClaudeStreamParser parser;
  auto outcome = parseLines(parser, c.lines, false);
  EXPECT_EQ(outcome.events, c.events);
  EXPECT_EQ(outcome.error, c.error);
}

// Calls may interleave: "b" opens second but stops first, so its event comes first, and each call
// keeps the fragments of its own index. A fallback block drops the open call "a", so its later
// stop gives nothing and max_tokens finishes with 0 and 9; without the fallback, max_tokens inside
// an open call is an error. Thinking and unknown blocks come back with their unused fields, such
// as "extra", because they are passed on as provider blocks. A message_delta that has no stop
// reason keeps the earlier one, here a refusal.
INSTANTIATE_TEST_SUITE_P(
    Lines, ClaudeStreamParserCases,
    ::testing::Values(
        ParserCase{"TextWithBlanksAfterDataAndIgnoredLines",
                   {"event: content_block_delta", ": a comment",
                    R"(data:    {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}}	)",
                    R"(data:{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":" there"}})",
                    R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":""}})",
                    "data: {not json", R"(data: {"type":"ping"})", R"(data: {"no":"type"})"},
                   {BrainEvent::textDelta("Hi"), BrainEvent::textDelta(" there")},
                   {}},
        ParserCase{"UsageCountsCacheTokensAndLastOutput",
                   {kStart, R"(data: {"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":42}})",
                    R"(data: {"type":"message_delta","delta":{}})", kStop},
                   {finished(215, 42)},
                   {}},
        ParserCase{"MessageDeltaWithoutDeltaKeepsStopReason",
                   {R"(data: {"type":"message_delta","delta":{"stop_reason":"refusal"}})",
                    R"(data: {"type":"message_delta","usage":{"output_tokens":3}})", kStop},
                   {},
                   BrainError::refused()},
        ParserCase{"ToolCallWithEmptyInputGivesEmptyObject",
                   {R"(data: {"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"toolu_1","name":"now","input":{}}})",
                    R"(data: {"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":""}})",
                    R"(data: {"type":"content_block_stop","index":1})"},
                   {BrainEvent::toolCall(ToolCall{"toolu_1", "now", JSONValue::object()})},
                   {}},
        ParserCase{"InterleavedToolCallsKeepTheirOwnArguments",
                   {R"(data: {"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"a","name":"f"}})",
                    R"(data: {"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"b","name":"g"}})",
                    R"(data: {"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"{\"y\":"}})",
                    R"(data: {"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"x\":"}})",
                    R"(data: {"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"1}"}})",
                    R"(data: {"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"\"two\"}"}})",
                    R"(data: {"type":"content_block_stop","index":2})", R"(data: {"type":"content_block_stop","index":1})"},
                   {BrainEvent::toolCall(ToolCall{"b", "g", JSONValue::object({{"y", "two"}})}),
                    BrainEvent::toolCall(ToolCall{"a", "f", JSONValue::object({{"x", 1}})})},
                   {}},
        ParserCase{"ToolArgumentsThatAreNotAnObjectFail",
                   {R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"a","name":"f"}})",
                    R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"[1,2]"}})",
                    R"(data: {"type":"content_block_stop","index":0})"},
                   {},
                   BrainError::badResponse("Claude sent a tool call that could not be read.")},
        ParserCase{"ThinkingBlockComesBackWordForWord",
                   {R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":"","signature":"","extra":{"k":[1]}}})",
                    R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"Let me "}})",
                    R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"think."}})",
                    R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"EqQBCgIYAhIM"}})",
                    R"(data: {"type":"content_block_stop","index":0})"},
                   {BrainEvent::providerBlock(json(
                       R"({"type":"thinking","thinking":"Let me think.","signature":"EqQBCgIYAhIM","extra":{"k":[1]}})"))},
                   {}},
        ParserCase{"UnknownBlockComesBackUnchanged",
                   {R"(data: {"type":"content_block_start","index":3,"content_block":{"type":"redacted_thinking","data":"abc=="}})",
                    R"(data: {"type":"content_block_delta","index":3,"delta":{"type":"mystery_delta","x":1}})",
                    R"(data: {"type":"content_block_stop","index":3})"},
                   {BrainEvent::providerBlock(json(R"({"type":"redacted_thinking","data":"abc=="})"))},
                   {}},
        ParserCase{"DeltaForAnUnknownIndexIsIgnored",
                   {R"(data: {"type":"content_block_delta","index":7,"delta":{"type":"input_json_delta","partial_json":"{"}})",
                    R"(data: {"type":"content_block_delta","index":7,"delta":{"type":"thinking_delta","thinking":"x"}})",
                    R"(data: {"type":"content_block_stop","index":7})", R"(data: {"type":"content_block_start","content_block":{"type":"tool_use"}})"},
                   {},
                   {}},
        ParserCase{"FallbackResetsAndForgetsTheToolCall",
                   {R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"A"}})",
                    R"(data: {"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"a","name":"f"}})",
                    R"(data: {"type":"content_block_start","index":2,"content_block":{"type":"fallback","model":"other"}})",
                    R"(data: {"type":"content_block_stop","index":1})",
                    R"(data: {"type":"message_delta","delta":{"stop_reason":"max_tokens"},"usage":{"output_tokens":9}})", kStop},
                   {BrainEvent::textDelta("A"), BrainEvent::resetNonText(), finished(0, 9)},
                   {}},
        ParserCase{"OutputLimitInsideAToolCallFails",
                   {R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"a","name":"f"}})",
                    R"(data: {"type":"message_delta","delta":{"stop_reason":"max_tokens"}})", kStop},
                   {},
                   BrainError::badResponse("The reply reached the output limit before a tool call was complete.")},
        ParserCase{"OutputLimitAfterAWholeToolCallFinishes",
                   {R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"a","name":"f"}})",
                    R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"{\"x\":1}"}})",
                    R"(data: {"type":"content_block_stop","index":0})",
                    R"(data: {"type":"message_delta","delta":{"stop_reason":"max_tokens"},"usage":{"output_tokens":7}})", kStop},
                   {BrainEvent::toolCall(ToolCall{"a", "f", JSONValue::object({{"x", 1}})}), finished(0, 7)},
                   {}},
        ParserCase{"DataOverSeveralLinesIsOneEvent",
                   {R"(data: {"type":"content_block_delta","index":0,)", R"(data:"delta":{"type":"text_delta","text":"Hi"}})", "",
                    R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":" there"}})"},
                   {BrainEvent::textDelta("Hi"), BrainEvent::textDelta(" there")},
                   {}},
        ParserCase{"OutputLimitWithoutToolCallFinishes",
                   {kStart, R"(data: {"type":"message_delta","delta":{"stop_reason":"max_tokens"},"usage":{"output_tokens":64000}})", kStop},
                   {finished(215, 64000)},
                   {}},
        ParserCase{"OverloadedErrorIsTransient",
                   {R"(data: {"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"},
                   {},
                   BrainError::transient()},
        ParserCase{"RateLimitErrorIsTransient",
                   {R"(data: {"type":"error","error":{"type":"rate_limit_error","message":"slow down"}})"},
                   {},
                   BrainError::transient()},
        ParserCase{"OtherErrorCarriesTheMessage",
                   {R"(data: {"type":"error","error":{"type":"invalid_request_error","message":"Bad thing happened."}})"},
                   {},
                   BrainError::badResponse("Bad thing happened.")},
        ParserCase{"ErrorWithoutMessage",
                   {R"(data: {"type":"error","error":{"type":"invalid_request_error"}})"},
                   {},
                   BrainError::badResponse("The stream reported an error.")},
        ParserCase{"StreamWithoutMessageStopGivesNoFinished",
                   {kStart, R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}})"},
                   {},
                   {}}),
    [](const auto& info) { return info.param.name; });

// A server that sends a tool call's arguments or thinking without end is stopped once they
// pass what a chat keeps, not read on to its body's limit; within it they stay whole.
TEST(ClaudeStreamParser, ArgumentsOrThinkingPastWhatAChatKeepsEndTheResponse) {
  // 64 KiB of a letter that needs no escaping, so the bytes on the line and the bytes held after
  // reading the JSON are equal in number.
  const std::string piece(64 * 1024, 'a');
  // delta is a line cut off right after the opening quote of its payload string. Each use adds the
  // payload and then "}} to close the string and both objects.
  struct Kind {
    std::string start, delta;
  };
  const std::vector<Kind> kinds{
      {R"(data: {"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"t","name":"f"}})",
       R"(data: {"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":")"},
      {R"(data: {"type":"content_block_start","index":1,"content_block":{"type":"thinking","thinking":""}})",
       R"(data: {"type":"content_block_delta","index":1,"delta":{"type":"thinking_delta","thinking":")"}};
  for (const Kind& kind : kinds) {
    for (const bool endless : {false, true}) {
      SCOPED_TRACE(kind.start + (endless ? " endless" : " within"));
      // Both the kind and the run need a new parser: held bytes left over from an earlier round
      // would shift the point at which the bound is met.
      ClaudeStreamParser parser;
      ASSERT_TRUE(parser.consume(kind.start));
      // Tool arguments are themselves JSON and have to be opened and closed around the pieces.
      // Thinking is plain text and needs neither.
      const bool tool = kind.delta.find("input_json") != std::string::npos;
      // After the line is read the fragment is {"x":" and leaves a string open, so every piece
      // that follows becomes part of one value.
      if (tool) ASSERT_TRUE(parser.consume(kind.delta + R"({\"x\":\""}})"));
      size_t fed = 0;
      // Twice the bound keeps the endless run finite even if no error ever comes. The run within
      // the bound stops at least one piece short of it, so the eight bytes of JSON around a tool's
      // pieces still fit.
      const size_t most = endless ? 2 * kMaxHeldBytes : kMaxHeldBytes - piece.size();
      std::optional<BrainError> error;
      while (!error && fed + piece.size() <= most) {
        // A false result carries the error, which ends the loop. The piece is added to fed in
        // either case, so the refused piece counts as well.
        if (auto events = parser.consume(kind.delta + piece + R"("}})"); !events) error = events.error();
        fed += piece.size();
      }
      if (endless) {
        // Both kinds must fail with the same message, since tool arguments and thinking are held
        // to the same bound.
        EXPECT_EQ(error, BrainError::badResponse(std::string(kHeldTooLongMessage)));
        // With the refused piece counted, fed may pass the bound by one piece at most. A parser
        // that checked only at the block's stop would run on to twice the bound and break this.
        EXPECT_LE(fed, kMaxHeldBytes + piece.size());
        continue;
      }
      // Staying within the bound must not fail, and the block is still open here: its event comes
      // only with the stop sent below.
      ASSERT_FALSE(error);
      // Adds "} to the arguments, closing the string and the object. Without it the stop would
      // find JSON that cannot be read and would fail for a reason other than size.
      if (tool) ASSERT_TRUE(parser.consume(kind.delta + R"(\"}"}})"));
      // Uses the same parser, so the stop closes the block filled above. The outcome holds only
      // what this one line gives, which is why a single call or block is expected.
      auto outcome = parseLines(parser, {R"(data: {"type":"content_block_stop","index":1})"}, false);
      ASSERT_FALSE(outcome.error);
      if (tool) {
        ASSERT_EQ(outcome.calls().size(), 1u);
        // The value must be as long as all the pieces together: 6 bytes before it and 2 after it
        // belong to the JSON and are not counted. A dropped or doubled piece would show here.
        EXPECT_EQ(outcome.calls()[0].arguments.get("x")->stringValue()->size(), fed);
      } else {
        ASSERT_EQ(outcome.blocks().size(), 1u);
        // Thinking started out as an empty string and had nothing put around it, so its length is
        // the sum of the pieces.
        EXPECT_EQ(outcome.blocks()[0].get("thinking")->stringValue()->size(), fed);
      }
    }
  }
}

}  // namespace
}  // namespace tovik
