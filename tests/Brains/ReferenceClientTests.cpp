// The stream parsers read recorded streams the way the public reference clients of these
// APIs read them: same text, tool calls, blocks and usage for the same bytes. The reference
// clients are the npm packages pinned in reference/ (installed by scripts/install-deps);
// without node or those packages these tests fail rather than skip.

#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "BrainTestSupport.h"
#include "Brains/ClaudeStreamParser.h"
#include "Brains/OpenAIStreamParser.h"

namespace tovik {
namespace {

// One recorded stream, the client that must read it, and the line end its bytes are rewritten
// with. `lineEnd` holds the raw characters; `lineEndName` stands for them in test names and
// messages.
struct ReferenceCase {
  std::string fixture;
  std::string client;  // "anthropic" or "openai"
  std::string lineEnd;
  std::string lineEndName;
};

// GoogleTest finds this by argument lookup, so a failing case shows a readable name instead of raw
// bytes with a bare "\r" in them.
void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << c.fixture << " with " << c.lineEndName; }

// What the reference client printed, or a failure text.
std::expected<JSONValue, std::string> runReference(const std::string& client, const std::string& file) {
  std::filesystem::path folder = TOVIK_BRAINS_REFERENCE;
  // Both packages are checked whichever client the case uses, so a half-finished install fails
  // every case with the same hint.
  for (const char* package : {"@anthropic-ai/sdk", "openai"}) {
    if (!std::filesystem::exists(folder / "node_modules" / package / "package.json")) {
      return std::unexpected(std::string("the npm package ") + package + " is not installed in " + folder.string() +
                             " (run scripts/install-deps)");
    }
  }
  // The single quotes keep spaces in the paths from splitting the shell's arguments. Stderr joins
  // stdout so that a failure text holds node's own words; on success the script must therefore
  // print nothing but its JSON.
  std::string command = "node '" + (folder / "replay.mjs").string() + "' " + client + " '" + file + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::unexpected("cannot start node");
  std::string output;
  // Reads to the end before `pclose`, so the child cannot block on a full pipe while this side
  // waits for it to exit.
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // A wait status, not an exit code: non-zero covers a failing script, a death by signal and the
  // shell's "command not found".
  int status = ::pclose(pipe);
  if (status != 0) return std::unexpected("node failed (is node installed?): " + output);
  auto parsed = JSONValue::parse(output);
  if (!parsed) return std::unexpected("node printed no JSON: " + output);
  return *parsed;
}

// Brings our outcome into the shape the replay script prints, since the two values are compared
// whole: a key renamed on one side only fails every case.
JSONValue summary(const testing::Outcome& outcome) {
  JSONValue calls = JSONValue::array();
  for (const ToolCall& call : outcome.calls()) {
    calls.push(JSONValue::object({{"id", call.id}, {"name", call.name}, {"arguments", call.arguments}}));
  }
  JSONValue blocks = JSONValue::array();
  for (const JSONValue& block : outcome.blocks()) blocks.push(block);
  auto usage = outcome.usage();
  return JSONValue::object({
      {"text", outcome.text()},
      {"toolCalls", std::move(calls)},
      {"blocks", std::move(blocks)},
      {"usage", usage ? JSONValue::object({{"input", usage->inputTokens}, {"output", usage->outputTokens}}) : JSONValue()},
  });
}

class ReferenceClients : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(ReferenceClients, ParserAgreesWithTheReferenceClient) {
  const ReferenceCase& c = GetParam();
  testing::TempFolder folder;
  // The line ends are changed once, and the same `bytes` go to the file for node and to our
  // parser, so a difference can only come from the reading.
  std::string bytes = testing::withLineEnds(testing::readFile(testing::fixturePath(c.fixture)), c.lineEnd);
  std::string file = folder.write(c.fixture, bytes);

  auto reference = runReference(c.client, file);
  // Must stop the test here: `*reference` is read below and holds no value after a failure.
  ASSERT_TRUE(reference) << reference.error();

  std::unique_ptr<LineParser> parser;
  if (c.client == "anthropic") parser = std::make_unique<ClaudeStreamParser>();
  else parser = std::make_unique<OpenAIStreamParser>();
  auto outcome = testing::parseLines(*parser, testing::splitLines(bytes), c.client == "openai");
  ASSERT_FALSE(outcome.error) << outcome.error->description();
  EXPECT_TRUE(outcome.finished());

  JSONValue ours = summary(outcome);
  EXPECT_EQ(ours, *reference) << "ours:      " << ours.serialized() << "\nreference: " << reference->serialized();
}

std::vector<ReferenceCase> cases() {
  std::vector<ReferenceCase> out;
  // Five fixtures times three line ends make 15 cases; a new fixture needs just its name and
  // client here.
  for (auto [fixture, client] : std::vector<std::pair<std::string, std::string>>{{"claude-text.sse", "anthropic"},
                                                                                  {"claude-tools.sse", "anthropic"},
                                                                                  {"claude-thinking.sse", "anthropic"},
                                                                                  {"openai-text.sse", "openai"},
                                                                                  {"openai-tools.sse", "openai"}}) {
    for (auto [end, name] : std::vector<std::pair<std::string, std::string>>{{"\n", "LF"}, {"\r\n", "CRLF"}, {"\r", "CR"}}) {
      out.push_back({fixture, client, end, name});
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ReferenceClients, ::testing::ValuesIn(cases()), [](const auto& info) {
  // GoogleTest allows only letters, digits and underscores in these names: "claude-text.sse" with
  // CRLF becomes "claude_text_CRLF".
  std::string name = info.param.fixture.substr(0, info.param.fixture.find('.')) + "_" + info.param.lineEndName;
  for (char& ch : name)
    if (ch == '-') ch = '_';
  return name;
});

}  // namespace
}  // namespace tovik
