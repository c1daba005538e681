// The shell's background calls: threads that end with their work, and a stop that waits at
// most its limit.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "TovikKit/shell/BackgroundWork.h"

namespace tovik::testing {
namespace {

using namespace std::chrono_literals;

size_t threadsOfThisProcess() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

template <class Done>
bool waitFor(Done done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(BackgroundWork, FinishedCallsLeaveNoThreadBehind) {
  BackgroundWork work;
  const size_t before = threadsOfThisProcess();
  std::atomic<int> done = 0;
  for (int i = 0; i < 100; ++i) work.run([&](std::stop_token) { ++done; });
  EXPECT_TRUE(waitFor([&] { return done == 100 && work.running() == 0; }));
  EXPECT_TRUE(waitFor([&] { return threadsOfThisProcess() <= before; }))
      << threadsOfThisProcess() << " threads, " << before << " before";
}

// Spares started ahead take the next works without a thread start; more works than spares
// get threads of their own; a stop ends the spares nobody gave work.
TEST(BackgroundWork, SparesTakeTheNextWorksAndEndAtStop) {
  const size_t before = threadsOfThisProcess();
  {
    BackgroundWork work;
    work.startSpares(2);
    ASSERT_TRUE(waitFor([&] { return threadsOfThisProcess() == before + 2; }));
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::atomic<int> started = 0;
    const auto held = [&](std::stop_token) {
      ++started;
      std::unique_lock lock(mutex);
      released.wait(lock, [&] { return release; });
    };
    work.run(held);
    work.run(held);
    ASSERT_TRUE(waitFor([&] { return started == 2; }));
    EXPECT_EQ(threadsOfThisProcess(), before + 2) << "a work given to a spare started a thread";
    work.run(held);
    ASSERT_TRUE(waitFor([&] { return started == 3; }));
    EXPECT_EQ(threadsOfThisProcess(), before + 3);
    {
      std::lock_guard lock(mutex);
      release = true;
    }
    released.notify_all();
    ASSERT_TRUE(waitFor([&] { return work.running() == 0; }));
    EXPECT_TRUE(waitFor([&] { return threadsOfThisProcess() == before; })) << "a spare outlived its work";

    work.startSpares(3);
    ASSERT_TRUE(waitFor([&] { return threadsOfThisProcess() == before + 3; }));
    EXPECT_TRUE(work.stop());
  }
  EXPECT_TRUE(waitFor([&] { return threadsOfThisProcess() == before; })) << "an idle spare outlived the stop";

  // Works handed out at once, before the spares' threads are up, and a stop right after: each
  // work runs once, and no thread is left.
  std::atomic<int> ran = 0;
  {
    BackgroundWork work;
    work.startSpares(4);
    for (int i = 0; i < 3; ++i) work.run([&ran](std::stop_token) { ++ran; });
    EXPECT_TRUE(work.stop());
    EXPECT_EQ(ran, 3);
  }
  EXPECT_TRUE(waitFor([&] { return threadsOfThisProcess() == before; })) << "a spare outlived an early stop";
}

TEST(BackgroundWork, StoppingAsksEveryCallAndWaitsAtMostItsLimit) {
  // One call honours its stop; another ignores it and is held until the test lets it go.
  struct Held {
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::atomic<bool> honoured = false;
    std::atomic<bool> stubbornEnded = false;
  };
  auto held = std::make_shared<Held>();
  {
    BackgroundWork work(BackgroundWork::Options{.quitLimit = 300ms});
    work.run([held](std::stop_token stop) {
      std::mutex own;
      std::unique_lock lock(own);
      std::condition_variable_any wake;
      wake.wait(lock, stop, [] { return false; });
      held->honoured = true;
    });
    work.run([held](std::stop_token) {
      {
        std::unique_lock lock(held->mutex);
        held->released.wait(lock, [&] { return held->release; });
      }
      held->stubbornEnded = true;
    });
    EXPECT_FALSE(work.stop()) << "one call ignores its stop";
    EXPECT_TRUE(held->honoured);
    EXPECT_FALSE(held->stubbornEnded) << "stopping did not wait for the call that ignores it";
    std::atomic<bool> late = false;
    work.run([&late](std::stop_token) { late = true; });
    std::this_thread::yield();
    EXPECT_FALSE(late) << "no call starts after the stop";
  }
  {
    std::lock_guard lock(held->mutex);
    held->release = true;
  }
  held->released.notify_all();
  EXPECT_TRUE(waitFor([&] { return held->stubbornEnded.load(); }));
}

}  // namespace
}  // namespace tovik::testing
