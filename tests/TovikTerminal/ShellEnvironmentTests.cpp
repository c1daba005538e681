// Capturing the login shell's environment, reading it, and the environment of commands.
#include <signal.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <fstream>

#include "TerminalTestParts.h"
#include "TovikKit/terminal/LoginEnvironment.h"
#include "TovikKit/terminal/ShellEnvironment.h"

using namespace tovik::terminal;
using namespace tovik::terminal::testing;

namespace {

using namespace std::string_literals;

struct ParseCase {
  const char* name;
  // Holds NUL bytes between entries, so the literals below need the s suffix; a plain literal
  // would be cut at the first NUL.
  std::string bytes;
  std::optional<Environment> environment;
};

std::ostream& operator<<(std::ostream& out, const ParseCase& c) { return out << c.name; }

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, ReadsEnvOutput) { EXPECT_EQ(ShellEnvironment::parse(GetParam().bytes), GetParam().environment); }

// The first case splits its literal after \x1e because the A that follows would be read as another
// hex digit. There A=1 stands before the marker and is dropped, while A=2 after it counts. In the
// last case an empty entry and one without a name leave nothing, which gives nullopt and not an
// empty environment.
INSTANTIATE_TEST_SUITE_P(
    Terminal, ParseTable,
    ::testing::Values(
        ParseCase{"GreetingBeforeTheMarkerIgnored", "Welcome A=1\n\x1e" "A=2\0B=x\0"s, Environment{{"A", "2"}, {"B", "x"}}},
        ParseCase{"ValueKeepsLineBreaksAndEquals", "\x1eX=a\nb=c\0"s, Environment{{"X", "a\nb=c"}}},
        ParseCase{"EntryStartingWithEqualsSkipped", "\x1e=odd\0Y=1\0\0"s, Environment{{"Y", "1"}}},
        ParseCase{"EntryWithoutEqualsSkipped", "\x1eplain\0Y=\0"s, Environment{{"Y", ""}}},
        ParseCase{"LaterEntryReplaces", "\x1eY=1\0Y=2\0"s, Environment{{"Y", "2"}}},
        ParseCase{"InvalidBytesReplaced", "\x1eZ=\xff\0"s, Environment{{"Z", "\xEF\xBF\xBD"}}},
        ParseCase{"NoMarker", "A=1\0"s, std::nullopt},
        ParseCase{"NothingUsable", "\x1e\0=x\0"s, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Three variables go in and five come out: TERM and PAGER are overwritten, GIT_PAGER and NO_COLOR
// are added, and KEEP passes through. Comparing the whole map also catches an unexpected addition.
TEST(ShellEnvironment, CommandVariablesReplaceTheGivenOnes) {
  Environment out = ShellEnvironment::forCommands({{"TERM", "xterm-256color"}, {"PAGER", "less"}, {"KEEP", "1"}});
  EXPECT_EQ(out, (Environment{{"TERM", "dumb"}, {"PAGER", "cat"}, {"GIT_PAGER", "cat"}, {"NO_COLOR", "1"}, {"KEEP", "1"}}));
}

TEST(ShellEnvironment, LoginShellComesFromThePasswordDatabase) {
  const std::string shell = ShellEnvironment::loginShell();
  EXPECT_EQ(shell.front(), '/');
  EXPECT_EQ(::access(shell.c_str(), X_OK), 0);
}

// A login shell whose start-up file greets and sets variables, in a home folder of the test.
class Capture : public ::testing::Test {
 protected:
  // HOME is changed for the whole test process, because the shell under test finds its start-up
  // files through it. TearDown puts the old value back before m_home is destroyed.
  void SetUp() override {
    m_oldHome = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", m_home.path().c_str(), 1);
  }
  void TearDown() override { setenv("HOME", m_oldHome.c_str(), 1); }
  void startUpFile(const std::string& text) {
    // Which file a login shell reads depends on the shell: bash takes .bash_profile ahead of
    // .profile and reads just one of them, and zsh reads .zprofile. The same text in all three
    // makes it run once in either shell.
    for (const char* name : {".profile", ".bash_profile", ".zprofile"}) {
      std::ofstream(m_home.path() + "/" + name) << text;
    }
  }
  ScratchFolder m_home;
  std::string m_oldHome;
};

TEST_F(Capture, ReadsTheLoginShellsVariables) {
  startUpFile("echo 'Hello there'\nexport TOVIK_LOGIN='two\nlines'\n");
  const Environment captured = ShellEnvironment::resolve(std::chrono::seconds(10), "/bin/bash");
  ASSERT_TRUE(captured.contains("TOVIK_LOGIN"));
  EXPECT_EQ(captured.at("TOVIK_LOGIN"), "two\nlines");
  EXPECT_EQ(captured.at("HOME"), m_home.path());
}

// A shell that takes too long leaves the process's own environment; the shell is stopped
// and reaped, with the processes it started.
TEST_F(Capture, SlowShellFallsBackAndIsReaped) {
  // The export comes before the sleep, so a capture that kept partial results would show
  // TOVIK_LOGIN. The sleep of 30 seconds far outlasts the 300 ms limit.
  startUpFile("export TOVIK_LOGIN=late\nsleep 30\n");
  const int before = childrenOfThisProcess();
  const Environment captured = ShellEnvironment::resolve(std::chrono::milliseconds(300), "/bin/bash");
  EXPECT_FALSE(captured.contains("TOVIK_LOGIN"));
  EXPECT_EQ(captured, ShellEnvironment::processEnvironment());
  // Compared with the count taken before the capture, so children that were already there do not
  // matter; polled, as the reaping may finish after resolve returns.
  EXPECT_TRUE(eventually([&] { return childrenOfThisProcess() <= before; }));
}

// A shell that floods its output is not read past the bound.
TEST_F(Capture, FloodingShellFallsBack) {
  // Six million bytes of x arrive while the start-up file is still running. The limit of 20
  // seconds leaves time for the size bound, not the clock, to end the capture.
  startUpFile("head -c 6000000 /dev/zero | tr '\\0' x\n");
  const Environment captured = ShellEnvironment::resolve(std::chrono::seconds(20), "/bin/bash");
  EXPECT_EQ(captured, ShellEnvironment::processEnvironment());
  EXPECT_TRUE(eventually([&] { return childrenOfThisProcess() == 0; }));
}

// A daemon started by a start-up file that keeps the output open does not hold the capture:
// the capture comes back while the daemon still lives and holds the output.
TEST_F(Capture, DaemonHoldingTheOutputDoesNotDelay) {
  const std::string pidFile = m_home.path() + "/daemon.pid";
  // The inner shell exits at once and leaves sleep running with the inherited output open. It
  // writes the pid before the start-up file ends, so the file can be read as soon as the capture
  // is back.
  startUpFile("export TOVIK_LOGIN=yes\n(sleep 600 & echo $! > '" + pidFile + "')\n");
  const Environment captured = ShellEnvironment::resolve(std::chrono::seconds(20), "/bin/bash");
  EXPECT_EQ(captured.count("TOVIK_LOGIN"), 1u);
  pid_t daemon = 0;
  std::ifstream(pidFile) >> daemon;
  ASSERT_GT(daemon, 0);
  // Signal 0 delivers nothing and only checks that the process exists.
  EXPECT_EQ(::kill(daemon, 0), 0) << "the capture waited for the daemon to end";
  ::kill(daemon, SIGKILL);
}

TEST(ShellEnvironment, MissingShellFallsBack) {
  EXPECT_EQ(ShellEnvironment::resolve(std::chrono::seconds(1), "/no/such/shell"), ShellEnvironment::processEnvironment());
}

TEST(LoginEnvironment, ProcessEnvironmentUntilCapturedThenTheCapture) {
  // Both are declared before login, so they outlive it: the capture function uses them by
  // reference from another thread.
  std::atomic<int> calls = 0;
  std::atomic<bool> release = false;
  LoginEnvironment login([&] {
    ++calls;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return Environment{{"FROM_LOGIN", "1"}, {"TERM", "xterm"}};
  });
  // The capture cannot finish before release is set, so these two calls must answer without
  // waiting for it; if current() blocked, the test would hang here.
  EXPECT_EQ(login.current(), ShellEnvironment::forCommands(ShellEnvironment::processEnvironment()));
  EXPECT_EQ(login.current(), ShellEnvironment::forCommands(ShellEnvironment::processEnvironment()));
  release = true;
  ASSERT_TRUE(eventually([&] { return login.isResolved(); }));
  // The captured TERM=xterm is left out of the expected input because forCommands replaces TERM
  // whatever it was.
  EXPECT_EQ(login.current(), ShellEnvironment::forCommands({{"FROM_LOGIN", "1"}}));
  // Three calls to current() share a single capture.
  EXPECT_EQ(calls, 1);
}

}  // namespace
