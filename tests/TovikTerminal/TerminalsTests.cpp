// The terminal tabs and their sessions, running real commands.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <fstream>

#include "TerminalTestParts.h"
#include "TovikKit/terminal/Terminals.h"

using namespace tovik::terminal;
using namespace tovik::terminal::testing;

namespace {

class TerminalsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "TovikTerminalTests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  }

  Terminals::Options options() {
    return {[] { return ShellEnvironment::forCommands(ShellEnvironment::processEnvironment()); }, m_home.path()};
  }

  // A session in a new tab.
  TerminalSession& open() { return *terminals.tab(terminals.add()); }

  static bool eventually(const std::function<bool()>& done) {
    return tovik::terminal::testing::eventually(done, [] { QCoreApplication::processEvents(); });
  }
  // Submits a command line and waits for its end.
  static bool run(TerminalSession& session, const std::string& line) {
    session.submit(line);
    return eventually([&] { return !session.isRunning(); });
  }
  static bool shows(const TerminalSession& session, const std::string& part) {
    return eventually([&] { return session.screen().text().find(part) != std::string::npos; });
  }

  ScratchFolder m_home;
  Terminals terminals{options()};
};

TEST_F(TerminalsTest, NumbersTabsAcrossTheRun) {
  EXPECT_EQ(terminals.add(), "terminal-1");
  EXPECT_EQ(terminals.add(), "terminal-2");
  EXPECT_EQ(terminals.labels(), (std::vector<TerminalLabel>{{"terminal-1", "Terminal"}, {"terminal-2", "Terminal 2"}}));
  EXPECT_EQ(terminals.shown(), "terminal-2");
  terminals.close("terminal-1");
  terminals.close("terminal-2");
  EXPECT_EQ(terminals.shown(), std::nullopt);
  EXPECT_EQ(terminals.add(), "terminal-3");
  EXPECT_EQ(terminals.tab("terminal-3")->title(), "Terminal 3");
}

struct CloseCase {
  const char* name;
  std::string shown;
  std::string closed;
  std::optional<std::string> shownAfter;
};

std::ostream& operator<<(std::ostream& out, const CloseCase& c) { return out << c.name; }

class ClosingTabs : public TerminalsTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(ClosingTabs, ShowsTheNeighbour) {
  const CloseCase& c = GetParam();
  terminals.add();
  terminals.add();
  terminals.add();
  terminals.setShown(c.shown);
  int changes = 0;
  QObject::connect(&terminals, &Terminals::shownChanged, [&] { ++changes; });
  terminals.close(c.closed);
  EXPECT_EQ(terminals.shown(), c.shownAfter);
  EXPECT_EQ(changes, c.shown == c.closed ? 1 : 0);
  EXPECT_EQ(terminals.tabs().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, ClosingTabs,
    ::testing::Values(CloseCase{"Middle", "terminal-2", "terminal-2", "terminal-3"},
                      CloseCase{"Last", "terminal-3", "terminal-3", "terminal-2"},
                      CloseCase{"NotShown", "terminal-1", "terminal-3", "terminal-1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TerminalsTest, ClosingTheOnlyTabShowsTheChatAndUnknownIdsAreIgnored) {
  terminals.add();
  terminals.close("terminal-9");
  EXPECT_EQ(terminals.tabs().size(), 1u);
  terminals.close("terminal-1");
  EXPECT_TRUE(terminals.tabs().empty());
  EXPECT_EQ(terminals.shown(), std::nullopt);
}

TEST_F(TerminalsTest, SubmittedLineIsShownRunAndRemembered) {
  TerminalSession& session = open();
  ASSERT_TRUE(run(session, "  printf 'hello\\n'\t"));
  EXPECT_EQ(session.screen().text(), "~ $ printf 'hello\\n'\nhello\n");
  ASSERT_TRUE(run(session, "printf 'hello\\n'"));
  EXPECT_EQ(session.history(), std::vector<std::string>{"printf 'hello\\n'"});
  session.submit("   ");
  EXPECT_EQ(session.history().size(), 1u);
}

TEST_F(TerminalsTest, FailedStatusIsShownOnItsOwnLine) {
  TerminalSession& session = open();
  ASSERT_TRUE(run(session, "printf 'no line break'; exit 3"));
  EXPECT_EQ(session.screen().text(), "~ $ printf 'no line break'; exit 3\nno line break\n[exit 3]\n");
}

// A command that ends inside an escape sequence (a window title, a bare escape, control or
// character-set sequence never finished) still shows its end and the next command: random
// bytes leave one open now and then.
TEST_F(TerminalsTest, TheEndIsShownAfterAnUnfinishedSequence) {
  for (const char* unfinished : {"\\033]0;title", "\\033]0;title\\033", "\\033", "\\033[12;", "\\033("}) {
    SCOPED_TRACE(unfinished);
    TerminalSession& session = open();
    ASSERT_TRUE(run(session, std::string("printf 'out") + unfinished + "'; exit 3"));
    ASSERT_TRUE(run(session, "echo after"));
    const std::string text = session.screen().text();
    EXPECT_NE(text.find("out\n[exit 3]\n~ $ echo after\nafter\n"), std::string::npos) << text;
  }
}

// Output the window had no time for is dropped, and with it whatever would have ended a
// sequence open before it: what is kept is shown.
TEST_F(TerminalsTest, KeptOutputIsShownAfterADropInsideASequence) {
  TerminalSession& session = open();
  const std::string go = m_home.path() + "/go";
  const std::string end = m_home.path() + "/flood.end";
  session.submit("printf '\\033]0;'; while [ ! -e go ]; do sleep 0.01; done; seq 1 100000; touch flood.end");
  ASSERT_TRUE(eventually([&] { return session.screen().mode() == TerminalText::Mode::title; }));
  std::ofstream{go};
  ASSERT_TRUE(tovik::terminal::testing::eventually([&] { return std::filesystem::exists(end); }));
  ASSERT_TRUE(eventually([&] { return !session.isRunning(); }));
  EXPECT_NE(session.screen().text().find("99999\n100000\n"), std::string::npos);
}

TEST_F(TerminalsTest, FolderCarriesOverAndIsShownBelowHome) {
  std::filesystem::create_directories(m_home.path() + "/work/deep");
  TerminalSession& session = open();
  ASSERT_TRUE(run(session, "cd work/deep"));
  EXPECT_EQ(session.folder(), m_home.path() + "/work/deep");
  EXPECT_EQ(session.folderAsShown(), "~/work/deep");
  ASSERT_TRUE(run(session, "pwd"));
  EXPECT_NE(session.screen().text().find("~/work/deep $ pwd\n" + m_home.path() + "/work/deep\n"), std::string::npos);
  ASSERT_TRUE(run(session, "cd /"));
  EXPECT_EQ(session.folderAsShown(), "/");
}

TEST_F(TerminalsTest, CommandInAFolderThatIsGone) {
  std::filesystem::create_directories(m_home.path() + "/gone");
  TerminalSession& session = open();
  ASSERT_TRUE(run(session, "cd gone"));
  std::filesystem::remove(m_home.path() + "/gone");
  session.submit("true");
  ASSERT_TRUE(eventually([&] { return !session.isRunning(); }));
  EXPECT_NE(session.screen().text().find("~/gone $ true\nThe command could not be started.\n"), std::string::npos);
  EXPECT_EQ(session.history().back(), "true");
}

TEST_F(TerminalsTest, BuiltInClearAndExit) {
  TerminalSession& session = open();
  ASSERT_TRUE(run(session, "echo something"));
  session.submit("clear");
  EXPECT_TRUE(session.screen().isEmpty());
  session.submit("exit  ");
  EXPECT_TRUE(terminals.tabs().empty());
  EXPECT_EQ(terminals.shown(), std::nullopt);
}

TEST_F(TerminalsTest, ExitWithACodeRunsInTheShell) {
  TerminalSession& session = open();
  ASSERT_TRUE(run(session, "exit 2"));
  EXPECT_EQ(terminals.tabs().size(), 1u);
  EXPECT_NE(session.screen().text().find("[exit 2]"), std::string::npos);
  EXPECT_EQ(session.history(), (std::vector<std::string>{"exit 2"}));
}

TEST_F(TerminalsTest, InputGoesToTheRunningCommand) {
  TerminalSession& session = open();
  session.submit("printf 'Name''? '; IFS= read -r a; IFS= read -r b; echo \"[$a][$b]\"");
  ASSERT_TRUE(shows(session, "Name? "));
  EXPECT_TRUE(session.isRunning());
  session.submit(" Ada ");
  session.submit("");
  ASSERT_TRUE(eventually([&] { return !session.isRunning(); }));
  EXPECT_NE(session.screen().text().find("[ Ada ][]"), std::string::npos) << session.screen().text();
  EXPECT_EQ(session.history().size(), 1u);
}

TEST_F(TerminalsTest, PasswordPromptHidesTyping) {
  TerminalSession& session = open();
  session.submit("stty -echo; printf 'Pass''word: '; read p; stty echo; echo done");
  ASSERT_TRUE(shows(session, "Password: "));
  EXPECT_TRUE(eventually([&] { return session.hidesTyping(); }));
  session.submit("secret");
  ASSERT_TRUE(eventually([&] { return !session.isRunning(); }));
  EXPECT_FALSE(session.hidesTyping());
  EXPECT_EQ(session.screen().text().find("secret"), std::string::npos);
}

TEST_F(TerminalsTest, ControlCThenForce) {
  TerminalSession& session = open();
  session.submit("sleep 100");
  // Interrupted once it runs, not while the shell is still starting it. The tab may not
  // have heard of the start yet: the stop then waits for it.
  ASSERT_TRUE(tovik::terminal::testing::eventually([] { return runningInATab("sleep").has_value(); }));
  session.stop();
  ASSERT_TRUE(eventually([&] { return !session.isRunning(); }));
  EXPECT_NE(session.screen().text().find("[exit 130]"), std::string::npos) << session.screen().text();

  // A command that ignores the interrupt is killed by the second stop. It reads a line
  // after the first, which it could not if the interrupt had ended it.
  session.submit("trap '' INT; echo wait''ing; read line; echo got \"$line\"; while :; do sleep 1; done");
  ASSERT_TRUE(shows(session, "waiting"));
  session.stop();
  session.submit("still here");
  ASSERT_TRUE(shows(session, "got still here"));
  EXPECT_TRUE(session.isRunning());
  session.stop();
  ASSERT_TRUE(eventually([&] { return !session.isRunning(); }));
  EXPECT_NE(session.screen().text().find("[exit 137]"), std::string::npos);
}

TEST_F(TerminalsTest, EndOfInput) {
  TerminalSession& session = open();
  session.submit("cat > /dev/null; echo finished");
  ASSERT_TRUE(eventually([&] { return session.isRunning(); }));
  session.endInput();
  ASSERT_TRUE(shows(session, "finished"));
}

// Closing a tab ends its command's whole group, and what earlier commands left running.
TEST_F(TerminalsTest, ClosingATabEndsItsProcesses) {
  TerminalSession& session = open();
  session.submit("trap '' HUP; sleep 120 & echo $! > left.pid");
  ASSERT_TRUE(eventually([&] { return !session.isRunning(); }));
  session.submit("echo $$ > shell.pid; while :; do sleep 1; done");
  auto readPid = [&](const char* name) {
    std::ifstream file(m_home.path() + "/" + name);
    pid_t pid = 0;
    file >> pid;
    return pid;
  };
  // The file is made before its number is written.
  ASSERT_TRUE(eventually([&] { return readPid("shell.pid") > 0; }));
  const pid_t left = readPid("left.pid");
  const pid_t shell = readPid("shell.pid");
  ASSERT_GT(left, 0);
  ASSERT_GT(shell, 0);
  const pid_t leftGroup = ::getpgid(left);
  EXPECT_EQ(liveInGroup(leftGroup), 1);
  EXPECT_GE(liveInGroup(shell), 1);
  const std::string before = session.screen().text();

  terminals.close("terminal-1");
  EXPECT_TRUE(eventually([&] { return liveInGroup(shell) == 0 && liveInGroup(leftGroup) == 0; }));
  EXPECT_TRUE(eventually([&] { return childrenOfThisProcess() == 0; }));  // every shell reaped
}

// Output and the end of a command shut down with its tab are dropped.
TEST_F(TerminalsTest, ReportsAfterShutDownAreDropped) {
  auto threads = [] {
    std::error_code error;
    return std::distance(std::filesystem::directory_iterator("/proc/self/task", error),
                         std::filesystem::directory_iterator());
  };
  TerminalSession& session = open();
  const auto before = threads();
  session.submit("while :; do echo tick; sleep 0.01; done");
  ASSERT_TRUE(shows(session, "tick"));
  session.shutDown();
  EXPECT_FALSE(session.isRunning());
  const std::string after = session.screen().text();
  // The command's threads have posted all they ever will once they are gone.
  ASSERT_TRUE(tovik::terminal::testing::eventually([&] { return threads() <= before; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(session.screen().text(), after);
  EXPECT_FALSE(session.isRunning());
  EXPECT_EQ(after.find("[exit"), std::string::npos);
}

TEST_F(TerminalsTest, CloseAllEndsEveryCommand) {
  TerminalSession& first = open();
  TerminalSession& second = open();
  first.submit("sleep 100");
  second.submit("sleep 100");
  ASSERT_TRUE(eventually([&] { return childrenOfThisProcess() == 2; }));
  terminals.closeAll();
  EXPECT_TRUE(terminals.tabs().empty());
  EXPECT_EQ(terminals.shown(), std::nullopt);
  EXPECT_TRUE(eventually([&] { return childrenOfThisProcess() == 0; }));
  EXPECT_EQ(terminals.add(), "terminal-3");
}

// Quitting the application ends every command's group, also without closeAll.
TEST_F(TerminalsTest, DestroyingTheTerminalsEndsTheirCommands) {
  auto own = std::make_unique<Terminals>(options());
  TerminalSession* session = own->tab(own->add());
  session->submit("echo $$ > own.pid; sleep 100");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(m_home.path() + "/own.pid"); }));
  ASSERT_TRUE(eventually([&] { return childrenOfThisProcess() == 1; }));
  own.reset();
  EXPECT_TRUE(eventually([&] { return childrenOfThisProcess() == 0; }));
}

// A folder on a mount that stopped answering holds the spawn (it waits for the child's
// chdir) without end. The start is held here at the spawn itself: the main thread never
// waits on it, the tab runs meanwhile, says so when it is late, and Stop or closing the tab
// give up on it; a start that comes back after that is killed, its output never shown.
TEST_F(TerminalsTest, StartHeldByAFolderThatDoesNotAnswer) {
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    int waiting = 0;
    bool gaveUp = false;  // a start waited past the test's own limit
  };
  auto gate = std::make_shared<Gate>();
  Terminals::Options held = options();
  held.start = [gate](const std::string& command, const std::string& folder, const Environment& environment,
                      ShellCommand::OutputHandler onOutput, ShellCommand::ExitHandler onExit) {
    {
      std::unique_lock lock(gate->mutex);
      ++gate->waiting;
      if (!gate->opened.wait_for(lock, std::chrono::seconds(20), [&] { return gate->open; })) gate->gaveUp = true;
      --gate->waiting;
    }
    return ShellCommand::start(command, folder, environment, std::move(onOutput), std::move(onExit));
  };
  auto state = [gate] {
    std::lock_guard lock(gate->mutex);
    return std::pair(gate->waiting, gate->gaveUp);
  };
  Terminals own(held);
  TerminalSession& session = *own.tab(own.add());
  const std::string did = std::string(TerminalSession::kFolderDidNotAnswer);

  // Late, then Stop: the tab is idle at once.
  session.submit("echo late-one; sleep 100");
  // The submit came back, and the spawn waits.
  ASSERT_TRUE(eventually([&] { return state() == std::pair(1, false); }));
  EXPECT_TRUE(session.isRunning());
  session.submit("typed while it starts");
  ASSERT_TRUE(shows(session, "~ $ echo late-one; sleep 100\n~" + did));
  EXPECT_TRUE(session.isRunning());
  session.stop();
  EXPECT_FALSE(session.isRunning());
  EXPECT_NE(session.screen().text().find(did + TerminalSession::kNotStarted), std::string::npos);

  // A stop before the start is late gives up once it is.
  session.submit("echo late-two; sleep 100");
  session.stop();
  EXPECT_TRUE(session.isRunning());
  ASSERT_TRUE(shows(session, "~ $ echo late-two; sleep 100\n" + std::string(TerminalSession::kNotStarted)));
  EXPECT_FALSE(session.isRunning());

  // Closing the tab while a start waits.
  TerminalSession& other = *own.tab(own.add());
  other.submit("echo late-three; sleep 100");
  EXPECT_TRUE(other.isRunning());
  own.close(other.id());
  EXPECT_EQ(own.tabs().size(), 1u);
  ASSERT_TRUE(eventually([&] { return state() == std::pair(3, false); }));

  // The mount answers: the starts given up on are killed, and the tab runs commands again.
  {
    std::lock_guard lock(gate->mutex);
    gate->open = true;
  }
  gate->opened.notify_all();
  EXPECT_TRUE(eventually([&] { return childrenOfThisProcess() == 0 && state().first == 0; }));
  ASSERT_TRUE(run(session, "echo next-one"));
  EXPECT_TRUE(shows(session, "\nnext-one"));
  EXPECT_EQ(session.screen().text().find("late-one\n"), std::string::npos) << session.screen().text();
  EXPECT_EQ(session.screen().text().find("late-two\n"), std::string::npos);
  EXPECT_EQ(session.screen().text().find("typed while"), std::string::npos);
  EXPECT_FALSE(state().second);
}

// A multi-byte character cut by the command's end is shown as U+FFFD, not dropped; one cut
// by a chunk boundary is put back together.
TEST_F(TerminalsTest, UnfinishedCharacterAtTheEnd) {
  TerminalSession& session = open();
  ASSERT_TRUE(run(session, "printf 'caf\\303\\251 \\303'"));
  EXPECT_NE(session.screen().text().find("caf\xC3\xA9 \xEF\xBF\xBD"), std::string::npos) << session.screen().text();
}

// A command that writes faster than the screen takes its output never waits for the main
// thread: it runs to its end while the main thread takes nothing, and the main thread then
// gets one delivery a turn holding the newest output, cut at a line's start.
TEST_F(TerminalsTest, AFloodNeverWaitsForTheScreen) {
  TerminalSession& session = open();
  const std::string end = m_home.path() + "/flood.end";
  session.submit("seq 1 1000000; touch flood.end");
  ASSERT_TRUE(tovik::terminal::testing::eventually([&] { return std::filesystem::exists(end); }))
      << "the command waited for the main thread";

  // Far more waits (the newest 64 KiB, lines of 8 bytes) than one turn of the window's loop
  // reads: each change of the screen reads only a slice of it.
  int changes = 0;
  uint64_t finished = session.screen().finishedCount();
  uint64_t mostLines = 0;
  QObject::connect(&session, &TerminalSession::screenChanged, [&] {
    ++changes;
    mostLines = std::max(mostLines, session.screen().finishedCount() - finished);
    finished = session.screen().finishedCount();
  });
  QCoreApplication::processEvents();
  // One delivery, and the command's end that reads a slice of its own.
  EXPECT_LE(changes, 2) << "output delivered chunk by chunk";
  EXPECT_LE(mostLines, 16u * 1024 / 8) << "the window read the whole flood at once";
  ASSERT_TRUE(eventually([&] { return !session.isRunning(); }));

  const auto& lines = session.screen().lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(session.screen().currentLine(), "");
  EXPECT_EQ(lines.back(), "1000000");
  // Every line kept after the command line is a whole number, one after the other.
  std::vector<std::string> numbers;
  for (const std::string& line : lines) {
    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) numbers.push_back(line);
  }
  ASSERT_GT(numbers.size(), 100u);
  for (size_t i = 1; i < numbers.size(); ++i) {
    ASSERT_EQ(std::stol(numbers[i]), std::stol(numbers[i - 1]) + 1) << "cut inside a line at " << numbers[i];
  }
}

// Stop reaches a command that floods the terminal, and its tab is no longer running.
TEST_F(TerminalsTest, StopEndsAFlood) {
  TerminalSession& session = open();
  session.submit("cat /dev/urandom");
  ASSERT_TRUE(tovik::terminal::testing::eventually([] {
    const auto cat = runningInATab("cat");
    return cat && bytesWritten(*cat) > 4 * 1024 * 1024;
  }));
  session.stop();
  ASSERT_TRUE(eventually([&] { return !session.isRunning(); }));
  EXPECT_NE(session.screen().text().find("[exit 130]"), std::string::npos);
  EXPECT_TRUE(tovik::terminal::testing::eventually([] { return childrenOfThisProcess() == 0; }));
}

// A flooding command ends with its tab, and with the tabs when they go, without the main
// thread's help.
TEST_F(TerminalsTest, ClosingEndsAFloodingCommand) {
  // Flooding: it has written far more than is kept for the screen.
  auto floods = [] {
    const auto yes = runningInATab("yes");
    return yes && bytesWritten(*yes) > 1024 * 1024;
  };
  TerminalSession& session = open();
  session.submit("yes");
  ASSERT_TRUE(tovik::terminal::testing::eventually(floods));
  session.shutDown();
  EXPECT_TRUE(tovik::terminal::testing::eventually([&] { return childrenOfThisProcess() == 0; }));

  auto own = std::make_unique<Terminals>(options());
  own->tab(own->add())->submit("yes");
  ASSERT_TRUE(tovik::terminal::testing::eventually(floods));
  own.reset();
  EXPECT_TRUE(tovik::terminal::testing::eventually([&] { return childrenOfThisProcess() == 0; }));
}

TEST_F(TerminalsTest, StepsBackThroughTheHistory) {
  TerminalSession& session = open();
  EXPECT_EQ(session.earlier(std::nullopt), std::nullopt);
  for (const char* line : {"true", "true 2", "true 3"}) ASSERT_TRUE(run(session, line));
  EXPECT_EQ(session.earlier(std::nullopt), 2u);
  EXPECT_EQ(session.earlier(2), 1u);
  EXPECT_EQ(session.earlier(0), 0u);
}

}  // namespace
