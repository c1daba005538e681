#include "Brains/AgentProcess.h"

#include <fcntl.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "Brains/AgentLocators.h"

#include "support/HungFolder.h"
#include "support/ProcessThreads.h"

#include "AgentTestSupport.h"

namespace tovik {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(AgentLineSplitter, CutsAtLineFeedsAcrossChunks) {
  agents::LineSplitter splitter;
  EXPECT_EQ(splitter.add("a\nb"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(splitter.add("c\n"), (std::vector<std::string>{"bc"}));
  EXPECT_EQ(splitter.add("x\n\n\ny\n"), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(splitter.add("crlf\r\nbad\xff\n"), (std::vector<std::string>{"crlf\r", "bad\xEF\xBF\xBD"}));
  EXPECT_EQ(splitter.rest(), std::nullopt);
  EXPECT_EQ(splitter.add("tail"), std::vector<std::string>{});
  EXPECT_EQ(splitter.rest(), "tail");
  EXPECT_EQ(splitter.rest(), std::nullopt);
}

// A line past the limit ends the splitting, whether it comes whole or in many small reads.
TEST(AgentLineSplitter, ALineLongerThanTheLimitOverflows) {
  for (const size_t piece : {size_t{7}, size_t{5000}}) {
    agents::LineSplitter splitter(1000);
    EXPECT_EQ(splitter.add("short\n"), std::vector<std::string>{"short"});
    const std::string endless(2000, 'x');
    std::vector<std::string> lines;
    for (size_t at = 0; at < endless.size(); at += piece) {
      for (auto& line : splitter.add(endless.substr(at, piece))) lines.push_back(line);
    }
    for (auto& line : splitter.add("\nafter\n")) lines.push_back(line);
    EXPECT_TRUE(splitter.overflowed()) << piece;
    EXPECT_EQ(lines, std::vector<std::string>{}) << piece;
    EXPECT_EQ(splitter.rest(), std::nullopt);
  }
}

// Once its reader is told to stop, the channel hands out nothing more, however much waits;
// and a full channel says so until a line is taken, which tells the producer there is room.
TEST(AgentLineChannel, NothingAfterAStopAndRoomIsTold) {
  int told = 0;
  agents::LineChannel channel(10, [&] { ++told; });
  channel.push("12345");
  EXPECT_FALSE(channel.full());
  channel.push("67890");
  EXPECT_TRUE(channel.full());
  EXPECT_EQ(channel.next(), "12345");
  EXPECT_FALSE(channel.full());
  EXPECT_EQ(told, 1);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(channel.next(stop.get_token()), std::nullopt);
  channel.close();
  EXPECT_EQ(channel.next(), std::nullopt) << "closing drops what waits";
}

TEST(AgentLineChannel, DrainsBeforeEnding) {
  agents::LineChannel channel;
  channel.push("one");
  channel.push("two");
  channel.finish();
  channel.push("late");
  EXPECT_EQ(channel.next(), "one");
  EXPECT_EQ(channel.next(), "two");
  EXPECT_EQ(channel.next(), std::nullopt);
  EXPECT_EQ(channel.next(), std::nullopt);
}

TEST(AgentLineChannel, WaiterWakesOnPushFinishOrStop) {
  agents::LineChannel channel;
  // Each waker acts only once its waiter waits.
  auto [waiting, waiter] = test::callOnThread([&] { return channel.next(); });
  ASSERT_TRUE(test::waitUntilAsleep(waiter));
  channel.push("now");
  EXPECT_EQ(waiting.get(), "now");
  std::stop_source stop;
  auto [stopped, stopWaiter] = test::callOnThread([&] { return channel.next(stop.get_token()); });
  ASSERT_TRUE(test::waitUntilAsleep(stopWaiter));
  stop.request_stop();
  EXPECT_EQ(stopped.get(), std::nullopt);
  auto [finished, finishWaiter] = test::callOnThread([&] { return channel.next(); });
  ASSERT_TRUE(test::waitUntilAsleep(finishWaiter));
  channel.finish();
  EXPECT_EQ(finished.get(), std::nullopt);
}

// Runs bash scripts as the "program".
class AgentProcessTest : public ::testing::Test {
 protected:
  InstalledClaudeCode launcher(AgentLaunchOptions options = {}) {
    return InstalledClaudeCode(
        m_folder / "work", "Claude Code", [] { return std::string("/bin/bash"); },
        [](const Environment& inherited) {
          Environment env = inherited;
          env["AGENT_TEST"] = "yes";
          return env;
        },
        options);
  }
  std::shared_ptr<ClaudeCodeProcess> run(InstalledClaudeCode& claude, const std::string& script,
                                         const std::string& input = "") {
    auto launched = claude.launch({"-c", script}, input);
    EXPECT_TRUE(launched.has_value());
    return launched.value_or(nullptr);
  }
  // Every remaining line, failing when the output has not ended within `limit`.
  std::vector<std::string> rest(ClaudeCodeProcess& process, std::chrono::milliseconds limit = 5s) {
    std::stop_source timeout;
    std::jthread watchdog([&](std::stop_token done) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      if (!cv.wait_for(lock, done, limit, [] { return false; })) timeout.request_stop();
    });
    std::vector<std::string> lines;
    while (auto line = process.nextLine(timeout.get_token())) lines.push_back(*line);
    EXPECT_FALSE(timeout.stop_requested()) << "the output did not end in time";
    return lines;
  }

  agenttest::TempFolder m_folder;
};

TEST_F(AgentProcessTest, ReadsTheInputLineAndDeliversEveryLine) {
  auto claude = launcher();
  auto process = run(claude, "read line; printf 'got:%s\\n' \"$line\"; printf 'a\\n\\n'; sleep 0.05; printf 'b\\r\\nlast'",
                     "hello there");
  EXPECT_EQ(rest(*process), (std::vector<std::string>{"got:hello there", "a", "b\r", "last"}));
  EXPECT_EQ(process->nextLine(), std::nullopt);
  process->terminate();  // already gone: nothing happens
}

TEST_F(AgentProcessTest, RunsInItsFolderWithItsEnvironmentAloneInItsGroup) {
  // Not close-on-exec: must not reach the child. Numbered far above the fds the child's shell
  // holds for a moment while it sets up the pipe below.
  const int opened = ::open("/dev/null", O_RDONLY);
  const int leaked = ::fcntl(opened, F_DUPFD, 300);
  ::close(opened);
  ASSERT_GE(leaked, 300);
  auto claude = launcher();
  auto process = run(claude,
                     "pwd; echo \"$AGENT_TEST\"; read -r -a stat < /proc/$$/stat; [ \"${stat[4]}\" = \"$$\" ] && echo own-group; "
                     "ls /proc/$$/fd | tr '\\n' ' '; echo");
  auto lines = rest(*process);
  ::close(leaked);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], std::filesystem::canonical(m_folder / "work").string());
  EXPECT_EQ(lines[1], "yes");
  EXPECT_EQ(lines[2], "own-group");
  EXPECT_EQ(lines[3].find(" " + std::to_string(leaked) + " "), std::string::npos) << lines[3];
}

TEST_F(AgentProcessTest, AChildThatIgnoresItsInputNeverBlocksTheApp) {
  auto claude = launcher();
  const std::string big(4 * 1024 * 1024, 'x');  // far beyond a pipe's buffer
  const auto started = Clock::now();
  // A write that waited for the child would wait out its sleep; the margin is for a loaded machine.
  auto process = run(claude, "sleep 3; echo done", big);
  EXPECT_LT(Clock::now() - started, 2s);
  EXPECT_EQ(rest(*process), std::vector<std::string>{"done"});
  // And one that exits at once, before taking any of it (the write meets a broken pipe).
  auto early = run(claude, "exit 0", big);
  EXPECT_EQ(rest(*early), std::vector<std::string>{});
  EXPECT_TRUE(agenttest::childrenGone());
}

TEST_F(AgentProcessTest, TerminateEndsTheOutput) {
  auto claude = launcher();
  auto process = run(claude, "echo ready; sleep 30");
  EXPECT_EQ(process->nextLine(), "ready");
  process->terminate();
  EXPECT_EQ(rest(*process, 3s), std::vector<std::string>{});
}

TEST_F(AgentProcessTest, AChildThatIgnoresTerminateIsKilled) {
  auto claude = launcher(AgentLaunchOptions{.terminateGrace = 200ms});
  auto process = run(claude, "trap '' TERM; echo ready; sleep 30; echo survived");
  EXPECT_EQ(process->nextLine(), "ready");
  process->terminate();
  EXPECT_EQ(rest(*process, 3s), std::vector<std::string>{});
  EXPECT_TRUE(agenttest::childrenGone());
}

TEST_F(AgentProcessTest, CrashesAndLeftoverChildrenEndTheOutput) {
  auto claude = launcher();
  auto crashed = run(claude, "echo partial; kill -SEGV $$");
  EXPECT_EQ(rest(*crashed), std::vector<std::string>{"partial"});
  // A grandchild that keeps the output open does not keep the run alive.
  auto orphaning = run(claude, "sleep 30 & echo bye");
  EXPECT_EQ(rest(*orphaning, 4s), std::vector<std::string>{"bye"});
  EXPECT_TRUE(agenttest::childrenGone());
}

TEST_F(AgentProcessTest, OutputGivesWhatWasPrintedWhateverTheStatus) {
  auto claude = launcher();
  EXPECT_EQ(claude.output({"-c", "true"}), "");
  EXPECT_EQ(claude.output({"-c", "echo out; echo err >&2; exit 3"}), "out\n");
  EXPECT_EQ(claude.output({"-c", "read x && echo read || echo no-input"}), "no-input\n");
}

TEST_F(AgentProcessTest, OutputOfAHangingProgramHasATimeLimit) {
  auto claude = launcher(AgentLaunchOptions{.outputTimeLimit = 300ms});
  auto started = Clock::now();
  // Said as a time limit, not as a network failure.
  EXPECT_EQ(claude.output({"-c", "echo partial; sleep 30"}), std::unexpected(BrainError::timedOut()));
  EXPECT_LT(Clock::now() - started, 2s);

  auto patient = launcher();
  std::stop_source stop;
  const auto mark = m_folder / "started";
  auto stopped = std::async(std::launch::async, [&] {
    return patient.output({"-c", "touch '" + mark.string() + "'; sleep 30"}, stop.get_token());
  });
  // Stopped once the program surely runs, so the stop cannot land before the wait.
  for (int i = 0; i < 1000 && !std::filesystem::exists(mark); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(std::filesystem::exists(mark));
  started = Clock::now();
  stop.request_stop();
  EXPECT_EQ(stopped.get(), std::unexpected(BrainError::transient()));
  EXPECT_LT(Clock::now() - started, 1s);
  EXPECT_TRUE(agenttest::childrenGone());
}

// A program that writes without end: while the reader is behind it waits (what it managed to
// write stays within the queue and the pipe), its run is cut at the reply limit with a
// failure the reader is given, and a status that floods is cut at output()'s limit.
TEST_F(AgentProcessTest, AFloodingProgramWaitsForItsReaderAndIsCutAtTheLimits) {
  const auto counter = m_folder / "written";
  const std::string flood = "python3 -c \"import sys\nline = 'x' * 999 + '\\n'\nn = 0\nwhile True:\n"
                            "    sys.stdout.write(line); sys.stdout.flush(); n += 1000\n"
                            "    if n % 100000 == 0: open('" + counter.string() + "', 'w').write(str(n))\n\"";
  auto claude = launcher(AgentLaunchOptions{.replyByteLimit = 16u << 20});
  auto process = run(claude, flood);
  ASSERT_TRUE(process->nextLine().has_value());
  const auto written = [&] {
    std::ifstream in(counter);
    size_t n = 0;
    in >> n;
    return n;
  };
  // However long the reader is away, the program gets no further than the buffers allow.
  // It has stopped once its count stays the same for a while (or it was cut at the limit).
  size_t before = 0;
  for (int still = 0, i = 0; still < 15 && i < 1000; ++i) {
    std::this_thread::sleep_for(20ms);
    const size_t now = written();
    still = now == before && now > 0 ? still + 1 : 0;
    before = now;
  }
  EXPECT_LT(written(), size_t{8} << 20) << "the program was read while nobody took its lines";

  const auto lines = rest(*process, 60s);
  EXPECT_LT(lines.size(), size_t{17} << 10);
  EXPECT_EQ(process->failure(), BrainError::badResponse("The program sent more than can be read."));

  auto endless = run(claude, "head -c 100000000 /dev/zero | tr '\\0' x");
  EXPECT_EQ(rest(*endless, 30s), std::vector<std::string>{});
  EXPECT_EQ(endless->failure(), BrainError::badResponse("The program sent more than can be read."));

  auto status = launcher(AgentLaunchOptions{.outputByteLimit = 1u << 20});
  EXPECT_EQ(status.output({"-c", "yes"}), std::unexpected(BrainError::badResponse("The program sent more than can be read.")));
  EXPECT_TRUE(agenttest::childrenGone());
}

// Only a program that is not there "isn't installed"; one that is there but cannot run says
// why it cannot.
TEST_F(AgentProcessTest, AProgramThatCannotStartSaysWhy) {
  agenttest::writeText(m_folder / "not-executable", "#!/bin/sh\necho hi\n");
  agenttest::writeText(m_folder / "not-a-program", "plain words, with no line saying what runs them\n");
  std::filesystem::permissions(m_folder / "not-a-program", std::filesystem::perms::owner_all);
  std::filesystem::create_symlink(m_folder / "loop-b", m_folder / "loop-a");
  std::filesystem::create_symlink(m_folder / "loop-a", m_folder / "loop-b");
  struct Row {
    const char* file;
    BrainError error;
  };
  const std::vector<Row> rows = {
      {"missing", BrainError::unreachable("Claude Code")},
      {"not-executable", BrainError::badResponse("Claude Code could not be started: this computer does not allow it "
                                                 "to run. Check that its file may be run by you.")},
      {"not-a-program", BrainError::badResponse("Claude Code could not be started: its file is not a program this "
                                                "computer can run. Install it again for this computer.")},
      {"loop-a", BrainError::badResponse("Claude Code could not be started: its path is a loop of links that never "
                                         "reaches the program. Install it again.")},
  };
  for (const Row& row : rows) {
    const std::string path = (m_folder / row.file).string();
    InstalledClaudeCode claude(m_folder / "work", "Claude Code", [path] { return path; });
    EXPECT_EQ(claude.launch({}, "").error(), row.error) << row.file;
    EXPECT_EQ(claude.output({}).error(), row.error) << row.file;
  }
}

// A program that is there but cannot take the request (one argument over the system's limit,
// as a long prompt with an attachment makes it) is not reported as missing.
TEST_F(AgentProcessTest, AStartThatFailsForAnotherReasonSaysWhatHappened) {
  auto claude = launcher();
  const std::vector<std::string> tooLong{"-c", "true", std::string(1024 * 1024, 'x')};
  const BrainError expected = BrainError::badResponse(
      "Claude Code could not be started: the message and its attachments are longer than the system lets a program "
      "be given. Shorten the message or send fewer attachments.");
  EXPECT_EQ(claude.launch(tooLong, "").error(), expected);
  EXPECT_EQ(claude.output(tooLong).error(), expected);
}

// Finding or starting the program waits on something that does not answer: a locator held
// until released and, where a FUSE file system can be mounted, a real mount that no longer
// answers holding the program or the working folder; for the chat's start and the connection
// check's run alike. A stop once the start is under way ends the call at once; without one it
// is given up on after its limit with words that say why. What the wait lets start late is
// ended, leaving nothing running.
TEST_F(AgentProcessTest, AStartThatDoesNotComeHonoursStopAndItsLimit) {
  std::promise<void> held;
  std::shared_future<void> released = held.get_future().share();
  struct Row {
    std::string name;
    std::filesystem::path work;
    InstalledClaudeCode::FindFunction find;
  };
  std::vector<Row> rows = {
      {"locator held", m_folder / "work", [released] {
         released.wait();
         return std::optional<std::string>("/bin/bash");
       }},
  };
  std::optional<test::HungFolder> hung;
  if (test::HungFolder::available()) {
    // The server ends after this: before the fix, a call held by the mount came back only then.
    hung.emplace(m_folder / "share", 20s);
    ASSERT_TRUE(hung->ok()) << "the FUSE file system did not come up";
    const std::string installed = (hung->path() / "bin" / "claude").string();
    rows.push_back({"program on the mount", m_folder / "work", [installed]() -> std::optional<std::string> {
                      if (isExecutableFile(installed)) return installed;
                      return std::nullopt;
                    }});
    rows.push_back({"working folder on the mount", hung->path() / "work",
                    [] { return std::optional<std::string>("/bin/bash"); }});
  }
  // Counts the starts under way, so a stop lands on one.
  std::mutex mutex;
  std::condition_variable asked;
  int starts = 0;
  for (const Row& row : rows) {
    for (const bool output : {false, true}) {
      for (const bool stopped : {true, false}) {
        const std::string which = row.name + (output ? ", output()" : ", launch()") +
                                  (stopped ? ", stopped" : ", at its limit");
        AgentLaunchOptions options;
        options.startTimeLimit = stopped ? std::chrono::milliseconds(1h) : 300ms;
        InstalledClaudeCode claude(row.work, "Claude Code", [&, find = row.find] {
          {
            std::lock_guard lock(mutex);
            ++starts;
          }
          asked.notify_all();
          return find();
        }, {}, options);
        std::stop_source stop;
        const int before = [&] {
          std::lock_guard lock(mutex);
          return starts;
        }();
        std::jthread stopper([&] {
          if (!stopped) return;
          std::unique_lock lock(mutex);
          asked.wait_for(lock, 10s, [&] { return starts > before; });
          stop.request_stop();
        });
        const auto began = Clock::now();
        const std::vector<std::string> arguments{"-c", "echo started; sleep 30"};
        auto failure = [](const auto& outcome) {
          return outcome ? BrainError::badResponse("it started") : outcome.error();
        };
        const BrainError failed = output ? failure(claude.output(arguments, stop.get_token()))
                                         : failure(claude.launch(arguments, "", stop.get_token()));
        const auto took = Clock::now() - began;
        EXPECT_LT(took, 5s) << which << ": the call waited on what does not answer";
        if (stopped) {
          EXPECT_EQ(failed, BrainError::transient()) << which;
        } else {
          EXPECT_EQ(failed, BrainError::badResponse(
                                "Claude Code could not be started: its folder " + row.work.string() +
                                " did not answer. Check that the drive or network share it is on can be reached, "
                                "then try again."))
              << which;
        }
      }
    }
  }
  held.set_value();
  if (hung) hung->end();
  EXPECT_TRUE(agenttest::childrenGone(10s)) << "a start that came late was left running";
}

// Quitting while a program runs: the exit ends the program, and its reader, still running
// through the exit hooks, reaps it and ends its output on state that is still there.
TEST(AgentProcessExit, QuittingMidRunLeavesTheReaderOnLiveState) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Left alive on purpose: they must outlive the exit hooks.
        static auto* process = new std::shared_ptr<ClaudeCodeProcess>;
        static auto* claude = new InstalledClaudeCode(
            std::filesystem::temp_directory_path() / "tovik-agent-exit", "Claude Code",
            [] { return std::string("/bin/bash"); });
        // Registered before the launcher's own hook, so it runs after that hook ended the program.
        std::atexit([] {
          std::thread([] {
            std::this_thread::sleep_for(10s);
            std::_Exit(4);
          }).detach();
          while ((*process)->nextLine()) {
          }
          std::_Exit(agenttest::childrenGone() ? 0 : 3);
        });
        auto launched = claude->launch({"-c", "echo one; sleep 30"}, "");
        if (!launched) std::_Exit(1);
        *process = *launched;
        if ((*process)->nextLine() != "one") std::_Exit(2);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tovik
