// The event-stream parsers over whole bodies: the recorded streams as they stand, with every
// event spread over many data lines, and with no blank line between events, each in the three
// line endings; then the bodies of careless and hostile servers.

#include <gtest/gtest.h>

#include "BrainTestSupport.h"
#include "Brains/ClaudeStreamParser.h"
#include "Brains/EventData.h"
#include "Brains/OpenAIStreamParser.h"

namespace tovik {
namespace {

using testing::parseLines;
using testing::splitLines;

std::unique_ptr<LineParser> parserFor(const std::string& fixture) {
  if (fixture.starts_with("claude")) return std::make_unique<ClaudeStreamParser>();
  return std::make_unique<OpenAIStreamParser>();
}

// Each data line's JSON cut after every "{" and "," outside strings, one data line a piece,
// so no piece but the first of an event reads by itself.
std::string manyLineEvents(std::string_view body) {
  std::string out;
  for (const std::string& line : splitLines(body)) {
    if (!line.starts_with("data: {")) {
      out += line + "\n";
      continue;
    }
    std::string_view json = std::string_view(line).substr(6);
    std::string piece;
    bool inString = false, escaped = false;
    for (char c : json) {
      piece += c;
      if (inString) {
        if (escaped) escaped = false;
        else if (c == '\\') escaped = true;
        else if (c == '"') inString = false;
      } else if (c == '"') {
        inString = true;
      } else if (c == '{' || c == ',') {
        out += "data: " + piece + "\n";
        piece.clear();
      }
    }
    if (!piece.empty()) out += "data: " + piece + "\n";
  }
  return out;
}

std::string withoutBlankLines(std::string_view body) {
  std::string out;
  for (const std::string& line : splitLines(body))
    if (!line.empty()) out += line + "\n";
  return out;
}

struct BodyCase {
  std::string fixture;
  std::string shape;
  std::string (*reshape)(std::string_view);
  std::string lineEnd;
  std::string lineEndName;
};

void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.fixture << " " << c.shape << " " << c.lineEndName; }

class RecordedBodies : public ::testing::TestWithParam<BodyCase> {};

// Whatever the shape or line ends, a body gives exactly what the recording gives line by line.
TEST_P(RecordedBodies, GiveTheSameEventsWhateverTheirShape) {
  const BodyCase& c = GetParam();
  const std::string recorded = testing::readFile(testing::fixturePath(c.fixture));
  auto expected = parseLines(*parserFor(c.fixture), splitLines(recorded));
  ASSERT_FALSE(expected.error);
  ASSERT_TRUE(expected.finished());
  ASSERT_FALSE(expected.text().empty() && expected.calls().empty() && expected.blocks().empty());

  const std::string bytes = testing::withLineEnds(c.reshape(recorded), c.lineEnd);
  auto outcome = parseLines(*parserFor(c.fixture), splitLines(bytes));
  ASSERT_FALSE(outcome.error) << outcome.error->description();
  EXPECT_EQ(outcome.events, expected.events);
}

std::vector<BodyCase> bodyCases() {
  std::vector<BodyCase> out;
  const std::vector<std::pair<std::string, std::string (*)(std::string_view)>> shapes = {
      {"recorded", [](std::string_view b) { return std::string(b); }},
      {"manyLines", manyLineEvents},
      {"noBlankLines", withoutBlankLines},
  };
  for (const char* fixture :
       {"claude-text.sse", "claude-tools.sse", "claude-thinking.sse", "openai-text.sse", "openai-tools.sse"}) {
    for (const auto& [shape, reshape] : shapes) {
      for (auto [end, name] : std::vector<std::pair<std::string, std::string>>{{"\n", "LF"}, {"\r\n", "CRLF"}, {"\r", "CR"}}) {
        out.push_back({fixture, shape, reshape, end, name});
      }
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RecordedBodies, ::testing::ValuesIn(bodyCases()), [](const auto& info) {
  std::string name = info.param.fixture.substr(0, info.param.fixture.find('.')) + "_" + info.param.shape + "_" +
                     info.param.lineEndName;
  for (char& ch : name)
    if (ch == '-') ch = '_';
  return name;
});

std::string openAIText(const std::string& text) {
  return R"(data: {"choices":[{"index":0,"delta":{"content":")" + text + R"("}}]})";
}
std::string claudeText(const std::string& text) {
  return R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" + text + R"("}})";
}

struct CarelessCase {
  std::string name;
  bool claude;
  std::vector<std::string> lines;
  bool callFinish;
  std::string text;
  bool finished;
};

void PrintTo(const CarelessCase& c, std::ostream* os) { *os << c.name; }

class CarelessServers : public ::testing::TestWithParam<CarelessCase> {};

// A broken event costs only itself, and the end of the stream is never missed.
TEST_P(CarelessServers, LoseOnlyWhatIsBroken) {
  const CarelessCase& c = GetParam();
  std::unique_ptr<LineParser> parser;
  if (c.claude) parser = std::make_unique<ClaudeStreamParser>();
  else parser = std::make_unique<OpenAIStreamParser>();
  auto outcome = parseLines(*parser, c.lines, c.callFinish);
  ASSERT_FALSE(outcome.error) << outcome.error->description();
  EXPECT_EQ(outcome.text(), c.text);
  EXPECT_EQ(outcome.finished(), c.finished);
  EXPECT_LE(outcome.finishedCount(), 1);
}

const std::string kClaudeStop = R"(data: {"type":"message_stop"})";

INSTANTIATE_TEST_SUITE_P(
    Bodies, CarelessServers,
    ::testing::Values(
        CarelessCase{"UnreadableLineWithoutBlankLines", false,
                     {"data: {'a': 1}", openAIText("one"), openAIText("two"), "data: [DONE]"}, false, "onetwo", true},
        CarelessCase{"UnreadableLinesBetweenGoodOnes", false,
                     {openAIText("one"), "data: {\"choices\":", "data: [", openAIText("two"), "data: {nope",
                      openAIText("three"), "data: [DONE]"},
                     false, "onetwothree", true},
        CarelessCase{"DoneWhileAnEventIsPending", false, {openAIText("one"), "data: {\"choices\":[", "data: [DONE]"}, false,
                     "one", true},
        CarelessCase{"PendingEventReadAtDoneWithoutBlankLine", false,
                     {"data: {\"choices\":[{\"index\":0,", "data: \"delta\":{\"content\":\"whole\"}}]}", "data: [DONE]"},
                     false, "whole", true},
        CarelessCase{"LastEventWithoutBlankLineReadAtTheEnd", false,
                     {openAIText("one"), "data: {\"choices\":[{\"index\":0,", "data: \"delta\":{\"content\":\"two\"}}]}"},
                     true, "onetwo", true},
        CarelessCase{"ClaudeUnreadableLineWithoutBlankLines", true,
                     {"data: {'type': 'ping'}", claudeText("one"), "data: {\"type\":", claudeText("two"), kClaudeStop},
                     false, "onetwo", true},
        CarelessCase{"ClaudeLastStopOverTwoLinesReadAtTheEnd", true,
                     {claudeText("one"), "data: {\"type\":", "data: \"message_stop\"}"}, true, "one", true},
        CarelessCase{"ClaudeDataThatIsOnlySpace", true, {"data:   ", "", claudeText("one"), "data:", kClaudeStop},
                     false, "one", true}),
    [](const auto& info) { return info.param.name; });

// An event is bounded, as a line is: a server that sends data lines for ever fails the
// response instead of filling the memory. Kept data of exactly the bound is still taken.
TEST(EventStream, AnEventPastItsBoundFailsTheResponse) {
  // Data that fails to read at its second byte, so only the bound is measured here.
  auto lines = [](size_t dataBytes) {
    std::vector<std::string> out = {"data: {'"};
    size_t size = 2;
    while (size < dataBytes) {
      const size_t piece = std::min<size_t>(1 << 20, dataBytes - size - 1);
      out.push_back("data: \"" + std::string(piece - 1, 'x'));
      size += 1 + piece;
    }
    out.push_back("");
    out.push_back(R"(data: {"type":"message_stop","choices":[]})");
    out.push_back("data: [DONE]");
    return out;
  };
  for (bool claude : {false, true}) {
    for (size_t dataBytes : {EventData::kMaxEventBytes, EventData::kMaxEventBytes + 1}) {
      std::unique_ptr<LineParser> parser;
      if (claude) parser = std::make_unique<ClaudeStreamParser>();
      else parser = std::make_unique<OpenAIStreamParser>();
      auto outcome = parseLines(*parser, lines(dataBytes), false);
      if (dataBytes > EventData::kMaxEventBytes) {
        ASSERT_TRUE(outcome.error) << claude;
        EXPECT_EQ(*outcome.error, BrainError::badResponse("The server sent an event too large to read.")) << claude;
      } else {
        EXPECT_FALSE(outcome.error) << claude;
        EXPECT_TRUE(outcome.finished()) << claude;
      }
    }
  }
}

}  // namespace
}  // namespace tovik
