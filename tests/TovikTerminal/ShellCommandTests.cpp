// Real command lines through the user's shell on a real pseudo-terminal.
#include <gtest/gtest.h>

#include <signal.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "TerminalTestParts.h"
#include "TovikKit/terminal/ShellCommand.h"

using namespace tovik::terminal;
using namespace tovik::terminal::testing;

namespace {

// One started command and what it reported.
class CommandRun {
 public:
  CommandRun(const std::string& line, const std::string& folder, Environment environment = ShellEnvironment::forCommands(
                                                               ShellEnvironment::processEnvironment())) {
    auto started = ShellCommand::start(
        line, folder, environment,
        [this](std::string_view bytes) {
          std::lock_guard lock(m_mutex);
          m_output.append(bytes);
          m_changed.notify_all();
        },
        [this](int32_t status, std::optional<std::string> folder) {
          std::lock_guard lock(m_mutex);
          m_status = status;
          m_folder = std::move(folder);
          m_changed.notify_all();
        });
    if (started) command = *started;
  }
  ~CommandRun() {
    if (command) command->signalGroup(SIGKILL);
    waitForEnd();
  }

  bool waitForEnd() {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_status.has_value() || !command; });
  }
  bool waitForOutput(const std::string& part) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_output.find(part) != std::string::npos; });
  }
  std::string output() {
    std::lock_guard lock(m_mutex);
    return m_output;
  }
  std::optional<int32_t> status() {
    std::lock_guard lock(m_mutex);
    return m_status;
  }
  std::optional<std::string> folder() {
    std::lock_guard lock(m_mutex);
    return m_folder;
  }

  std::shared_ptr<ShellCommand> command;

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::string m_output;
  std::optional<int32_t> m_status;
  std::optional<std::string> m_folder;
};

struct EndCase {
  const char* name;
  std::string line;
  int32_t status;
  std::optional<std::string> folder;  // "." for the starting folder
  std::string output;                 // part of the output
};

std::ostream& operator<<(std::ostream& out, const EndCase& c) { return out << c.name; }

class CommandEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(CommandEnds, ReportsStatusAndFolder) {
  const EndCase& c = GetParam();
  ScratchFolder here;
  CommandRun run(c.line, here.path());
  ASSERT_TRUE(run.command);
  ASSERT_TRUE(run.waitForEnd());
  EXPECT_EQ(run.status(), c.status);
  std::optional<std::string> folder = c.folder;
  if (folder == ".") folder = std::filesystem::canonical(here.path()).string();
  EXPECT_EQ(run.folder(), folder);
  EXPECT_NE(run.output().find(c.output), std::string::npos) << run.output();
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, CommandEnds,
    ::testing::Values(EndCase{"Output", "echo hello; printf 'no end'", 0, ".", "hello\r\nno end"},
                      EndCase{"ChangesFolder", "cd /tmp", 0, "/tmp", ""},
                      EndCase{"FailedChangeKeepsFolder", "cd /no/such/folder", 1, ".", "no/such/folder"},
                      EndCase{"ExitCode", "false", 1, ".", ""},
                      EndCase{"ExitEndsTheShellBeforeTheFolder", "exit 4", 4, std::nullopt, ""},
                      EndCase{"Interrupted", "kill -INT $$", 130, std::nullopt, ""},
                      EndCase{"Killed", "kill -KILL $$", 137, std::nullopt, ""},
                      EndCase{"BuiltinsRunInTheShell", "export X=ran; hi() { echo \"function-$X\"; }; hi", 0, ".",
                              "function-ran"},
                      EndCase{"TerminalSize", "stty size", 0, ".", "40 100"},
                      EndCase{"OnlyTheGivenDescriptors", "ls /proc/$$/fd | tr '\\n' ' '", 0, ".", "0 1 2 3 "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShellCommand, RunsWithExactlyTheGivenEnvironment) {
  ScratchFolder here;
  Environment environment{{"PATH", "/usr/bin:/bin"}, {"TOVIK_TEST", "a=b\nc"}};
  CommandRun run("printf '%s|%s|' \"$TOVIK_TEST\" \"${HOME-unset}\"", here.path(), environment);
  ASSERT_TRUE(run.waitForEnd());
  EXPECT_NE(run.output().find("a=b\r\nc|unset|"), std::string::npos) << run.output();
}

TEST(ShellCommand, FolderThatIsGoneCannotStart) {
  std::string gone;
  {
    ScratchFolder here;
    gone = here.path();
  }
  const int before = childrenOfThisProcess();
  auto started = ShellCommand::start("true", gone, {}, [](std::string_view) {}, [](int32_t, auto) {});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), ShellCommandError::couldNotStart);
  EXPECT_TRUE(eventually([&] { return childrenOfThisProcess() <= before; }));
}

// Every local user can read a process's command line: the typed line, secrets and all, is on
// none while it runs, yet runs whole, however long and whatever its quotes and lines.
TEST(ShellCommand, LineIsOnNoCommandLine) {
  ScratchFolder here;
  const std::string secret = "tok-5f2e9c";
  {
    CommandRun run("export API_TOKEN=" + secret + "; echo \"started $API_TOKEN\"; sleep 30", here.path());
    ASSERT_TRUE(run.waitForOutput("started " + secret));
    std::vector<std::string> seen;
    for (const ProcessInfo& p : processes()) {
      std::ifstream file("/proc/" + std::to_string(p.pid) + "/cmdline", std::ios::binary);
      const std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      if (line.find(secret) != std::string::npos) seen.push_back(line.substr(0, 200));
    }
    EXPECT_TRUE(seen.empty()) << seen.front();
  }
  // Longer than the system lets one argument be, with quotes and lines: it runs all the same.
  const std::string padding(200000, 'x');
  CommandRun run("pad='" + padding + "'\necho \"length ${#pad}\"", here.path());
  ASSERT_TRUE(run.waitForEnd());
  EXPECT_EQ(run.status(), 0);
  EXPECT_NE(run.output().find("length 200000"), std::string::npos);
}

// A prompt without a line break arrives at once; the answer goes in through the terminal.
TEST(ShellCommand, CommandThatReadsInput) {
  ScratchFolder here;
  CommandRun run("printf 'Name: '; read name; echo \"hi $name\"", here.path());
  ASSERT_TRUE(run.waitForOutput("Name: "));
  EXPECT_TRUE(run.command->isRunning());
  EXPECT_TRUE(run.command->write("Ada\n"));
  ASSERT_TRUE(run.waitForEnd());
  EXPECT_EQ(run.status(), 0);
  EXPECT_NE(run.output().find("Ada\r\nhi Ada"), std::string::npos) << run.output();  // echoed, then answered
  EXPECT_FALSE(run.command->write("late\n"));  // the terminal is closed
}

TEST(ShellCommand, EndOfInput) {
  ScratchFolder here;
  CommandRun run("echo ready; cat; echo after-cat", here.path());
  ASSERT_TRUE(run.waitForOutput("ready"));
  run.command->write("\x04");
  ASSERT_TRUE(run.waitForEnd());
  EXPECT_NE(run.output().find("after-cat"), std::string::npos);
}

TEST(ShellCommand, EchoOffHidesTyping) {
  ScratchFolder here;
  CommandRun run("stty -echo; printf 'Password: '; read secret; stty echo; echo \"len ${#secret}\"", here.path());
  ASSERT_TRUE(run.waitForOutput("Password: "));
  EXPECT_TRUE(run.command->hidesTyping());
  run.command->write("hunter2\n");
  ASSERT_TRUE(run.waitForEnd());
  EXPECT_EQ(run.output().find("hunter2"), std::string::npos) << run.output();
  EXPECT_NE(run.output().find("len 7"), std::string::npos);
  EXPECT_FALSE(run.command->hidesTyping());
}

// Control-C reaches the whole group: the shell and what it runs.
TEST(ShellCommand, InterruptStopsTheGroup) {
  ScratchFolder here;
  CommandRun run("echo started; sleep 100; echo not-reached", here.path());
  ASSERT_TRUE(run.waitForOutput("started"));
  ASSERT_TRUE(eventually([&] { return liveInGroup(run.command->pid()) >= 2; }));  // the shell and sleep
  EXPECT_TRUE(run.command->signalGroup(SIGINT));
  ASSERT_TRUE(run.waitForEnd());
  EXPECT_EQ(run.status(), 130);
  EXPECT_EQ(run.output().find("not-reached"), std::string::npos);
  EXPECT_EQ(liveInGroup(run.command->pid()), 0);
}

// A background job that outlives the shell's hang-up keeps the terminal open; the command
// still ends with its shell, and the job stays reachable through the group until someone
// ends it.
TEST(ShellCommand, DescendantsKeepingTheTerminalOpen) {
  ScratchFolder here;
  CommandRun run("trap '' HUP; sleep 60 & echo started", here.path());
  ASSERT_TRUE(run.waitForEnd());
  EXPECT_EQ(run.status(), 0);
  EXPECT_TRUE(run.command->groupAlive());
  EXPECT_EQ(liveInGroup(run.command->pid()), 1);
  EXPECT_TRUE(run.command->signalGroup(SIGKILL));
  EXPECT_TRUE(eventually([&] { return !run.command->groupAlive(); }));
}

// Every shell is reaped once its command object goes; none is left as a zombie.
TEST(ShellCommand, ShellIsReaped) {
  ScratchFolder here;
  pid_t pid = 0;
  {
    CommandRun run("echo once", here.path());
    ASSERT_TRUE(run.waitForEnd());
    pid = run.command->pid();
  }
  EXPECT_TRUE(eventually([&] {
    for (const ProcessInfo& p : processes()) {
      if (p.pid == pid) return false;
    }
    return true;
  }));
}

// A wait that fails must not report success. With SIGCHLD ignored the kernel reaps the
// shell itself and the wait fails.
TEST(ShellCommand, FailedWaitReportsMinusOne) {
  struct sigaction ignore {}, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGCHLD, &ignore, &previous);
  ScratchFolder here;
  {
    CommandRun run("true", here.path());
    ASSERT_TRUE(run.waitForEnd());
    EXPECT_EQ(run.status(), -1);
  }
  sigaction(SIGCHLD, &previous, nullptr);
}

}  // namespace
