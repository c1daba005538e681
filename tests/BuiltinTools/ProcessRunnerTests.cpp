/*
 * Runs real programs, chiefly shell scripts, and checks what comes back: merged output with an
 * exit status, or a ToolError when the program can't start, passes its time limit or is cancelled.
 * Cases about stopping read a steady clock before the call and bound the time after it, so a
 * runner that waited for the child to finish would fail. The last case goes to
 * platform::runProcess directly to check how input is fed.
 */
#include <gtest/gtest.h>

#include "Printers.h"

#include <filesystem>
#include <thread>

#include "BuiltinTools/ProcessRunner.h"
#include "Platform/Subprocess.h"
#include "../Storage/TempFolder.h"

namespace tovik {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

auto sh(const std::string& script, std::chrono::milliseconds limit = 20s,
        const std::map<std::string, std::string>& environment = {}, std::stop_token stop = {}) {
  return ProcessRunner::run("/bin/sh", {"-c", script}, limit, environment, stop);
}

TEST(ProcessRunner, MergesBothStreamsInOrderAndKeepsTheStatus) {
  // The order can only be relied on if both streams share one pipe. Exit status 1 still gives a
  // result, not an error.
  auto result = sh("echo one; echo two >&2; echo three; exit 1");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 1);
  EXPECT_EQ(result->output, "one\ntwo\nthree\n");
}

TEST(ProcessRunner, AddsToTheInheritedEnvironment) {
  ::setenv("TOVIK_RUNNER_KEPT", "kept", 1);
  // The first name comes from this process's environment, the other two from the map.
  auto result = sh("echo \"$TOVIK_RUNNER_KEPT $TOVIK_RUNNER_ADDED $HOME_CHECK\"", 20s,
                   {{"TOVIK_RUNNER_ADDED", "added"}, {"HOME_CHECK", "replaced"}});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->output, "kept added replaced\n");
}

TEST(ProcessRunner, ReplacesInvalidUTF8) {
  // The shell's printf turns octal 377 into byte 0xFF, which never occurs in UTF-8, so U+FFFD
  // replaces it.
  auto result = sh("printf 'a\\377b'");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->output, "a\xEF\xBF\xBD" "b");
}

TEST(ProcessRunner, NamesAProgramThatCannotStart) {
  auto result = ProcessRunner::run("/no/such/program", {}, 20s, {}, {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ToolError::failed("Couldn't run /no/such/program."));
}

TEST(ProcessRunner, StopsAProgramAtTheLimitAndDropsItsOutput) {
  auto start = Clock::now();
  auto result = sh("echo partial; sleep 30", 300ms);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ToolError::failed("sh took too long and was stopped."));
  EXPECT_LT(Clock::now() - start, 3s);
}

TEST(ProcessRunner, KillsAProgramThatIgnoresTermination) {
  auto start = Clock::now();
  // The shell ignores TERM and keeps starting short sleeps, so only a kill ends it.
  auto result = sh("trap '' TERM; while :; do sleep 0.05; done", 300ms);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ToolError::failed("sh took too long and was stopped."));
  // The limit, then the grace before the group is killed, with room for a busy machine.
  EXPECT_LT(Clock::now() - start, 6s);
}

TEST(ProcessRunner, StopsWhenTheCallerIsCancelled) {
  std::stop_source source;
  TempFolder folder;
  const auto mark = folder.path() / "started";
  // Cancelled once the program surely runs, so the stop cannot land before the wait.
  std::jthread canceller([&] {
    // Waits at most 2000 times 5 ms, about 10 s, which stays below the 20 s limit passed to the
    // runner.
    for (int i = 0; i < 2000 && !std::filesystem::exists(mark); ++i) std::this_thread::sleep_for(5ms);
    source.request_stop();
  });
  auto start = Clock::now();
  auto result = sh("touch '" + mark.string() + "'; sleep 30", 20s, {}, source.get_token());
  EXPECT_TRUE(std::filesystem::exists(mark));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ToolError::Kind::cancelled);
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST(ProcessRunner, DoesNotWaitForDescendantsHoldingThePipe) {
  auto start = Clock::now();
  // The background sleep inherits the output pipe, so reading until end of file would take 8 s.
  auto result = sh("sleep 8 & echo done");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 0);
  EXPECT_EQ(result->output, "done\n");
  EXPECT_LT(Clock::now() - start, 5s);
}

}  // namespace
}  // namespace tovik

namespace tovik {
namespace {

TEST(Subprocess, FeedsInputAndSurvivesAReaderThatLeaves) {
  platform::SubprocessOptions options;
  options.input = "line one\nline two\n";
  auto echoed = platform::runProcess("/bin/cat", {}, options);
  ASSERT_TRUE(echoed);
  EXPECT_EQ(echoed->output, "line one\nline two\n");
  // A program that exits without reading: writing the rest must not end this process.
  options.input = std::string(4 * 1024 * 1024, 'x');
  // 4 MiB is more than a pipe holds by default, so input is still unwritten when the program
  // exits.
  auto gone = platform::runProcess("/bin/true", {}, options);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 0);
}

}  // namespace
}  // namespace tovik
