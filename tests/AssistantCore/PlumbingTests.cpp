// Channel, cancellation, atomic files, UUIDs and the turn scope.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "support/ProcessThreads.h"

#include "AssistantCore/AtomicFile.h"
#include "AssistantCore/Cancellation.h"
#include "AssistantCore/Channel.h"
#include "AssistantCore/Log.h"
#include "AssistantCore/TempFolder.h"
#include "AssistantCore/TurnScope.h"
#include "AssistantCore/UUID.h"

namespace tovik {
namespace {

using namespace std::chrono_literals;
using testing::TempFolder;
using IntChannel = Channel<int, std::string>;

TEST(Channel, DeliversInOrderThenTheEnd) {
  auto channel = std::make_shared<IntChannel>();
  std::jthread producer([channel] {
    for (int i = 0; i < 1000; ++i) channel->push(i);
    channel->finish();
    channel->push(99);  // after the end: dropped
  });
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(**channel->next(), i);
  EXPECT_EQ(*channel->next(), std::nullopt);
  EXPECT_EQ(*channel->next(), std::nullopt);
  EXPECT_TRUE(channel->isClosed());
}

TEST(Channel, FailureComesAfterTheValuesPushedBefore) {
  IntChannel channel;
  channel.push(1);
  channel.fail("broken");
  channel.finish();  // the first end wins
  EXPECT_EQ(**channel.next(), 1);
  auto end = channel.next();
  ASSERT_FALSE(end.has_value());
  EXPECT_EQ(end.error(), "broken");
  EXPECT_EQ(channel.drain().size(), 0u);
}

TEST(Channel, StopEndsAWaitingReader) {
  IntChannel channel;
  std::stop_source stop;
  auto reader = std::async(std::launch::async, [&] { return channel.next(stop.get_token()); });
  EXPECT_EQ(reader.wait_for(50ms), std::future_status::timeout);
  stop.request_stop();
  ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
  auto got = reader.get();
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->has_value());
  EXPECT_FALSE(channel.isClosed());
  // A reader told to stop does not work through what is queued; without the stop it does.
  channel.push(5);
  channel.push(6);
  EXPECT_EQ(*channel.next(stop.get_token()), std::nullopt);
  EXPECT_EQ(**channel.next(), 5);
}

TEST(Channel, AProducerThatOutrunsItsReaderWaitsForRoom) {
  IntChannel channel;
  constexpr size_t kLimit = 3;
  std::atomic<int> pushed = 0;
  std::jthread producer([&](std::stop_token stop) {
    for (int i = 0; i < 200; ++i) {
      if (!channel.pushWaiting(i, 1, kLimit, stop)) return;
      ++pushed;
    }
    channel.finish();
  });
  for (int taken = 0; taken < 200; ++taken) {
    EXPECT_EQ(**channel.next(), taken);
    // Never more than the limit ahead of the reader.
    EXPECT_LE(pushed.load(), taken + 1 + static_cast<int>(kLimit));
  }
  EXPECT_EQ(*channel.next(), std::nullopt);

  // A producer waiting on a full channel gives up when stopped, and so does one after the end.
  IntChannel full;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(full.pushWaiting(i, 1, kLimit, {}));
  std::stop_source stop;
  auto waiting = std::async(std::launch::async, [&] { return full.pushWaiting(9, 1, kLimit, stop.get_token()); });
  stop.request_stop();
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
  full.finish();
  EXPECT_FALSE(full.pushWaiting(9, 1, kLimit, {}));
  // An empty channel takes one value however heavy.
  IntChannel empty;
  EXPECT_TRUE(empty.pushWaiting(1, 100, kLimit, {}));
}

TEST(Cancellation, SleepRunsItsCourseOrEndsEarlyOnStop) {
  auto begin = std::chrono::steady_clock::now();
  EXPECT_TRUE(sleepFor(30ms, {}));
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 30ms);

  std::stop_source stop;
  auto [slept, sleeper] = test::callOnThread([&] { return sleepFor(60s, stop.get_token()); });
  ASSERT_TRUE(test::waitUntilAsleep(sleeper));  // the stop lands during the sleep
  begin = std::chrono::steady_clock::now();
  stop.request_stop();
  EXPECT_FALSE(slept.get());
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
  EXPECT_FALSE(sleepFor(60s, stop.get_token()));  // already stopped: returns at once
}

TEST(AtomicFile, WritesReplacesAndCreatesPrivateParents) {
  TempFolder folder;
  auto file = folder.path() / "a" / "b" / "data.json";
  ASSERT_TRUE(writeFileAtomically(file, "one").has_value());
  ASSERT_TRUE(writeFileAtomically(file, "two", {.mode = 0640}).has_value());
  EXPECT_EQ(*readFile(file), "two");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ASSERT_EQ(::stat((folder.path() / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);
}

TEST(AtomicFile, FailureLeavesTheOldFileAndNoTemporary) {
  TempFolder folder;
  auto file = folder.path() / "kept.txt";
  ASSERT_TRUE(writeFileAtomically(file, "old").has_value());

  // The rename cannot replace a folder that holds something.
  auto blocked = folder.path() / "blocked";
  std::filesystem::create_directories(blocked / "inside");
  auto renameFails = writeFileAtomically(blocked, "new");
  ASSERT_FALSE(renameFails.has_value());
  EXPECT_TRUE(std::filesystem::is_directory(blocked / "inside"));

  // A parent that is a file, and a missing parent that may not be made.
  EXPECT_FALSE(writeFileAtomically(file / "child", "x").has_value());
  EXPECT_EQ(writeFileAtomically(folder.path() / "none" / "x", "x", {.createParents = false}).error(),
            std::errc::no_such_file_or_directory);

  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder.path())) names.insert(e.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"blocked", "kept.txt"}));
  EXPECT_EQ(*readFile(file), "old");

  EXPECT_EQ(readFile(folder.path() / "missing").error(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(readFile(folder.path()).has_value());
}

// Temporaries of interrupted writes are cleared by the next write into the folder; recent ones,
// locked ones (a write still running) and other files stay.
TEST(AtomicFile, AWriteRemovesStaleTemporariesOfInterruptedWrites) {
  TempFolder folder;
  auto make = [&](const std::string& name, std::chrono::minutes age) {
    const auto path = folder.path() / name;
    std::ofstream(path) << "partial";
    const auto when = std::filesystem::file_time_type::clock::now() - age;
    std::filesystem::last_write_time(path, when);
    return path;
  };
  const auto stale = make(".tovik-tmp.chat.json.Ab3xZ9", 10min);
  const auto recent = make(".tovik-tmp.chat.json.Qw1rT5", 1min);
  const auto notOurs = make(".tovik-tmp.chat.json.tmp", 10min);
  const auto plain = make("chat.json.Ab3xZ9", 10min);
  const auto writing = make(".tovik-tmp.prefs.json.Lk8mN2", 10min);
  // Dot-files of the user's that end as ours once did: a dot and six letters or digits.
  const auto usersOwn = make(".bashrc.backup", 10min);
  const auto usersOther = make(".chat.json.Ab3xZ9", 10min);
  const int held = ::open(writing.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  ASSERT_TRUE(writeFileAtomically(folder.path() / "other.json", "{}").has_value());
  EXPECT_TRUE(std::filesystem::exists(stale)) << "only a write that asks for it sweeps";
  ASSERT_TRUE(writeFileAtomically(folder.path() / "other.json", "{}", {.removeStaleTemporaries = true}).has_value());
  ::close(held);
  EXPECT_FALSE(std::filesystem::exists(stale));
  for (const auto& kept : {recent, notOurs, plain, writing, usersOwn, usersOther}) EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
}

TEST(AtomicFile, ReadOnlyFolderFailsWithoutTouchingTheFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  TempFolder folder;
  auto file = folder.path() / "kept.txt";
  ASSERT_TRUE(writeFileAtomically(file, "old").has_value());
  std::filesystem::permissions(folder.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  EXPECT_FALSE(writeFileAtomically(file, "new").has_value());
  std::filesystem::permissions(folder.path(), std::filesystem::perms::owner_all);
  EXPECT_EQ(*readFile(file), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(UUID, FreshVersion4TextInTheRightCase) {
  const std::regex upper("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
  const std::regex lower("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto id = newUUID();
    EXPECT_TRUE(std::regex_match(id, upper)) << id;
    EXPECT_TRUE(isUUID(id));
    seen.insert(id);
    auto low = newLowercaseUUID();
    EXPECT_TRUE(std::regex_match(low, lower)) << low;
    EXPECT_TRUE(isUUID(low));
  }
  EXPECT_EQ(seen.size(), 200u);
  for (const char* bad : {"", "1B4E28BA2FA14D2B883F0016D3CCA427", "1B4E28BA-2FA1-4D2B-883F-0016D3CCA42",
                          "1B4E28BA-2FA1-4D2B-883F-0016D3CCA42G", "1B4E28BA-2FA1-4D2B-883F_0016D3CCA427"}) {
    EXPECT_FALSE(isUUID(bad)) << bad;
  }
}

TEST(TurnScope, BindingIsPerThreadAndNests) {
  EXPECT_FALSE(TurnScope::current());
  {
    TurnScopeBinding outer(TurnScope{"C1", "A1"});
    EXPECT_EQ(TurnScope::current(), (TurnScope{"C1", "A1"}));
    std::optional<TurnScope> elsewhere = TurnScope{"x", "y"};
    std::thread([&] { elsewhere = TurnScope::current(); }).join();
    EXPECT_FALSE(elsewhere);
    {
      TurnScopeBinding inner(TurnScope{"C2", "A2"});
      EXPECT_EQ(TurnScope::current()->chat, "C2");
    }
    EXPECT_EQ(TurnScope::current()->chat, "C1");
  }
  EXPECT_FALSE(TurnScope::current());
}

// Threads nothing waits for (a reply being read, a capture being kept) may still log and write
// files while the exit hooks run. This hook is registered before the first log and the first
// write, so it runs after whatever they registered then.
TEST(ExitTest, LoggingAndWritingStillWorkWhileTheProgramExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("tovik-exit-" + newUUID());
        std::atexit([] {
          log().info("logged at exit");
          const bool written = writeFileAtomically(folder / "late" / "f", "late", {.createParents = true,
                                                   .removeStaleTemporaries = true}).has_value();
          std::error_code ignored;
          std::filesystem::remove_all(folder, ignored);
          std::_Exit(written ? 0 : 3);
        });
        log().info("logged first");
        if (!writeFileAtomically(folder / "first" / "f", "first", {.createParents = true, .removeStaleTemporaries = true}))
          std::_Exit(4);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tovik
