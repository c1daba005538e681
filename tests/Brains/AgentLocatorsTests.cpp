/*
 * Checks how the two locators build a program's environment from the inherited one, and how they
 * pick the program's path from an ordered list of candidates. Most of the search is tested with a
 * predicate in place of the disk; one test uses real files to cover the executable check itself.
 * The last test follows a failed search through launch() and output(), where it must come back as
 * an error carrying the program's display name.
 */
#include "Brains/AgentLocators.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "AgentTestSupport.h"

namespace tovik {
namespace {

// The order matters: this is the whole PATH expected when none is inherited.
const std::string kFolders = "/home/a/.local/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";

struct PathRow {
  const char* name;
  std::optional<std::string> inherited;
  std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of PathRow.
void PrintTo(const PathRow& row, std::ostream* os) { *os << row.name; }

class AgentSearchPath : public ::testing::TestWithParam<PathRow> {};

TEST_P(AgentSearchPath, FixedFoldersComeFirst) {
  Environment inherited{{"HOME", "/home/a"}};
  // Without a value the key stays absant, which is a different case from an empty PATH.
  if (GetParam().inherited) inherited["PATH"] = *GetParam().inherited;
  EXPECT_EQ(ClaudeCodeLocator::environment(inherited, "/home/a").at("PATH"), GetParam().expected);
  EXPECT_EQ(AntigravityLocator::environment(inherited, "/home/a").at("PATH"), GetParam().expected);
}

// Folders already in PATH keep their inherited place, and the missing ones go in front. In the
// second row /usr/bin is present, so the other five come first and "/usr/bin:/custom/bin" follows.
// Empty pieces are dropped, as a search would take them for the current folder.
INSTANTIATE_TEST_SUITE_P(
    Rows, AgentSearchPath,
    ::testing::Values(PathRow{"none", std::nullopt, kFolders},
                      PathRow{"emptyPiecesAndDuplicates", "/usr/bin::/custom/bin",
                              "/home/a/.local/bin:/usr/local/bin:/bin:/usr/sbin:/sbin:/usr/bin:/custom/bin"},
                      PathRow{"allPresent", "/sbin:/usr/sbin:/bin:/usr/bin:/usr/local/bin:/home/a/.local/bin:",
                              "/sbin:/usr/sbin:/bin:/usr/bin:/usr/local/bin:/home/a/.local/bin"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AgentEnvironment, ClaudeCodeLosesItsOwnVariablesAndGetsTheToolTimeout) {
  // The near misses CLAUDECODE_X and ANTHROPICX show that removal must not go by a loose prefix.
  const Environment inherited{{"ANTHROPIC_API_KEY", "k"},   {"CLAUDE_CODE_ENTRYPOINT", "cli"}, {"CLAUDECODE", "1"},
                              {"CLAUDECODE_X", "kept"},      {"ANTHROPICX", "kept"},             {"MCP_TOOL_TIMEOUT", "5"},
                              {"LANG", "C.UTF-8"}};
  auto claude = ClaudeCodeLocator::environment(inherited, "/home/a");
  for (auto gone : {"ANTHROPIC_API_KEY", "CLAUDE_CODE_ENTRYPOINT", "CLAUDECODE"}) EXPECT_FALSE(claude.contains(gone)) << gone;
  EXPECT_EQ(claude.at("CLAUDECODE_X"), "kept");
  EXPECT_EQ(claude.at("ANTHROPICX"), "kept");
  EXPECT_EQ(claude.at("LANG"), "C.UTF-8");
  // The inherited "5" is replaced, not kept.
  EXPECT_EQ(claude.at("MCP_TOOL_TIMEOUT"), "86400000");

  // Taken out so that a timeout added for this program would show in the comparison. Apart from
  // PATH, its environment must equal the inherited one, ANTHROPIC_API_KEY included.
  Environment withoutTimeout = inherited;
  withoutTimeout.erase("MCP_TOOL_TIMEOUT");
  auto agy = AntigravityLocator::environment(withoutTimeout, "/home/a");
  agy.erase("PATH");
  EXPECT_EQ(agy, withoutTimeout);
}

TEST(AgentLocator, FirstExecutableCandidateWins) {
  auto candidates = ClaudeCodeLocator::candidates("/home/a");
  ASSERT_EQ(candidates.front(), "/home/a/.local/bin/claude");
  EXPECT_EQ(ClaudeCodeLocator::find("/home/a", [](const std::string& p) { return p == "/usr/local/bin/claude"; }),
            "/usr/local/bin/claude");
  // Both paths qualify here, so the order of the candidates decides and the one under the home
  // folder wins.
  EXPECT_EQ(ClaudeCodeLocator::find("/home/a", [](const std::string& p) {
              return p == "/usr/local/bin/claude" || p == "/home/a/.local/bin/claude";
            }),
            "/home/a/.local/bin/claude");
  EXPECT_EQ(ClaudeCodeLocator::find("/home/a", [](const std::string&) { return false; }), std::nullopt);
  EXPECT_EQ(AntigravityLocator::find("/home/a", [](const std::string& p) { return p.ends_with("/antigravity/bin/agy"); }),
            "/home/a/.antigravity/antigravity/bin/agy");
}

TEST(AgentLocator, OnlyExecutableFilesCount) {
  agenttest::TempFolder home;
  const auto local = home / ".local/bin";
  const auto bun = home / ".bun/bin";
  std::filesystem::create_directories(local);
  std::filesystem::create_directories(bun);
  agenttest::writeText(local / "claude", "#!/bin/sh\n");  // not executable
  agenttest::writeText(bun / "claude", "#!/bin/sh\n");
  ::chmod((bun / "claude").c_str(), 0755);
  // Folders normally carry execute bits too, so the bit alone does not tell a program from a
  // folder.
  std::filesystem::create_directories(home / ".claude/local/claude");  // a folder
  EXPECT_EQ(ClaudeCodeLocator::find(home.path().string()), (bun / "claude").string());
}

TEST(AgentLocator, MissingProgramIsUnreachableUnderItsName) {
  agenttest::TempFolder folder;
  InstalledClaudeCode claude(folder / "ClaudeCode", "Claude Code", [] { return std::nullopt; });
  auto launched = claude.launch({}, "");
  // Stops the test here on success, since error() may not be read from a result that holds a
  // value.
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error(), BrainError::unreachable("Claude Code"));
  EXPECT_EQ(claude.output({"auth", "status"}).error(), BrainError::unreachable("Claude Code"));

  const char* home = std::getenv("HOME");
  // Copied into a string because the pointer from getenv may no longer hold after setenv. HOME
  // belongs to the whole process, so it is put back at the end.
  const std::string savedHome = home ? home : "";
  ::setenv("HOME", folder.path().c_str(), 1);
  auto agy = AntigravityLocator::launcher(folder / "Antigravity");
  // A changed HOME does not hide the system folders, so the check is skipped on a machine that has
  // the program there.
  if (!isExecutableFile("/usr/local/bin/agy") && !isExecutableFile("/usr/bin/agy"))
    EXPECT_EQ(agy->launch({}, "").error(), BrainError::unreachable("Antigravity"));
  ::setenv("HOME", savedHome.c_str(), 1);
}

}  // namespace
}  // namespace tovik
