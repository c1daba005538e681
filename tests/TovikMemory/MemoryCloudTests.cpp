// The memory cloud's loop and states on a fake clock, over the sync engine and an in-memory
// account service shared by two devices.

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <QCoreApplication>
#include <QLocale>

#include "GatedRemote.h"
#include "AssistantCore/UUID.h"
#include "MemorySync/InMemoryRemote.h"
#include "TovikKit/memory/MemoryCloud.h"

namespace tovik {
namespace {

using tovik::testing::GatedRemote;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One device: its memory, sync folder and cloud, with passes run inline and waits queued.
struct Device {
  // Passes run inside the call that starts them, because offMain and onMain call their function at
  // once; only the waits between passes are held back, in a queue the test empties with wake().
  // Two devices with the same key and remote stand for one user's two machines, each with its own
  // folders under root. The hooks capture this, so a Device must stay where it was built.
  Device(const fs::path& root, const std::string& name, const MemoryKey& key, std::shared_ptr<InMemoryRemote> remote) {
    auto vault = MemoryVault::open(root / name / "Memory", key);
    EXPECT_TRUE(vault);
    memories = std::shared_ptr<Memories>(std::move(*Memories::open(*vault, root / name / "index.sqlite")));
    MemoryCloud::Hooks hooks;
    // Reads the member at each call, so moving now in a test moves the cloud's clock too.
    hooks.now = [this] { return now; };
    hooks.timeZone = [] { return std::string("Europe/Berlin"); };
    hooks.changed = [this] { ++changed; };
    hooks.settled = [this] { ++settled; };
    hooks.offMain = [](std::function<void()> work) { work(); };
    hooks.onMain = [](std::function<void()> step) { step(); };
    hooks.after = [this](std::chrono::milliseconds delay, std::function<void()> step) {
      waits.push_back({delay, std::move(step)});
    };
    cloud = MemoryCloud::make(memories, std::move(remote), root / name / "MemoryCloud", std::move(hooks));
  }

  // Lets the clock run to the next wait's end.
  bool wake() {
    // False means that no wait was queued, which tests use to tell a loop that goes on from one
    // that has ended.
    if (waits.empty()) return false;
    // The pair is moved out and popped before the step runs, because the step may run a whole pass
    // and queue the next wait.
    auto [delay, step] = std::move(waits.front());
    waits.pop_front();
    // The clock moves first, so a pass begun by the step sees the time at which the wait ended.
    now += delay;
    step();
    return true;
  }

  // A fixed start keeps runs alike; it moves only through wake() or when a test sets it.
  std::chrono::system_clock::time_point now = std::chrono::system_clock::time_point(1'772'700'060s);
  std::shared_ptr<Memories> memories;
  std::shared_ptr<MemoryCloud> cloud;
  std::deque<std::pair<std::chrono::milliseconds, std::function<void()>>> waits;
  // Counts passes that altered this device's memory; a pass that only sends leaves it alone.
  int changed = 0;
  // Counts passes that ended well; failed and skipped ones do not add to it.
  int settled = 0;
};

class MemoryCloudTest : public ::testing::Test {
 protected:
  // Devices are locals of the test body, so they are gone before this removes their folders. The
  // error code form keeps a failed removal from throwing out of a destructor.
  ~MemoryCloudTest() override {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  // A new name for each test, so runs side by side do not meet in one folder.
  const fs::path root = fs::temp_directory_path() / ("tovik-cloud-" + newUUID());
  // Devices given this key hold the same memory; a device with another key counts as a different
  // one.
  MemoryKey key;
  std::shared_ptr<InMemoryRemote> remote = std::make_shared<InMemoryRemote>("user-1");
};

TEST_F(MemoryCloudTest, TheLoopPassesEvery30SecondsThroughFailuresUntilStopped) {
  Device here(root, "here", key, remote);
  EXPECT_EQ(here.cloud->state().kind, MemoryCloud::State::Kind::starting);
  EXPECT_EQ(here.cloud->words(), "Starting…");

  // The first pass runs within start() itself, so its outcome can be checked on the next line.
  here.cloud->start();
  EXPECT_EQ(here.cloud->state().kind, MemoryCloud::State::Kind::upToDate);
  EXPECT_EQ(here.cloud->state().at, here.now);
  EXPECT_TRUE(here.cloud->words().starts_with("Up to date · "));
  EXPECT_EQ(here.settled, 1);
  ASSERT_EQ(here.waits.size(), 1u);
  EXPECT_EQ(here.waits.front().first, 30s);

  remote->fail(0, RemoteProblem::offline());
  ASSERT_TRUE(here.wake());
  EXPECT_EQ(here.cloud->words(), "Waiting for a connection.");
  EXPECT_EQ(here.settled, 1);  // a failed pass settles nothing
  ASSERT_EQ(here.waits.size(), 1u);  // and the loop goes on

  remote->fail(0, std::nullopt);
  ASSERT_TRUE(here.wake());
  EXPECT_EQ(here.cloud->state().kind, MemoryCloud::State::Kind::upToDate);
  // The time shown must be that of the newest good pass, which is now two waits of 30 seconds
  // after the first.
  EXPECT_EQ(here.cloud->state().at, here.now);

  // Stopping does not take back the queued wait. Its step still runs but must start no pass, so
  // settled stays at the two good passes.
  here.cloud->stop();
  ASSERT_TRUE(here.wake());  // the wait under way ends, and no pass follows
  EXPECT_TRUE(here.waits.empty());
  EXPECT_EQ(here.settled, 2);
}

TEST_F(MemoryCloudTest, WhatOneDeviceKeepsArrivesOnTheOther) {
  Device first(root, "first", key, remote);
  Device second(root, "second", key, remote);
  ASSERT_TRUE(first.memories->add("Shared note", "a", MemoryItem::Source::typed, {}, false, std::nullopt, false,
                                  std::nullopt, MemoryDate{}));
  first.cloud->start();
  ASSERT_EQ(first.cloud->state().kind, MemoryCloud::State::Kind::upToDate);
  ASSERT_TRUE(first.cloud->last());
  EXPECT_GT(first.cloud->last()->sent, 0);
  EXPECT_EQ(first.changed, 0);  // only sent: nothing changed here

  // This pass brings the note in, so unlike the sender's it reports a change, once.
  second.cloud->start();
  EXPECT_EQ(second.cloud->state().kind, MemoryCloud::State::Kind::upToDate);
  EXPECT_EQ(second.changed, 1);
  EXPECT_EQ(second.memories->search("shared", "a", 5, false).size(), 1u);  // the index was refreshed
}

// A pass that brings many items refreshes the index on its own thread: the main thread, which
// here takes nothing in until the index holds them, is never the one doing it.
TEST_F(MemoryCloudTest, TheIndexCatchesUpOffTheMainThread) {
  Device first(root, "first", key, remote);
  for (int n = 0; n < 40; ++n) {
    ASSERT_TRUE(first.memories->add("Shared note " + std::to_string(n), "a", MemoryItem::Source::typed, {}, false,
                                    std::nullopt, false, std::nullopt, MemoryDate{}));
  }
  first.cloud->start();
  ASSERT_EQ(first.cloud->state().kind, MemoryCloud::State::Kind::upToDate);

  // Built with the inline hooks first; its cloud is then replaced by one that uses a real thread,
  // over the same memories.
  Device second(root, "second", key, remote);
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::function<void()>> queued;  // what the main thread would take in
  // Declared after the mutex, the condition and the queue, so if an assertion leaves the test
  // early, its destructor joins the thread while those still exist.
  std::jthread worker;
  MemoryCloud::Hooks hooks;
  hooks.offMain = [&worker](std::function<void()> work) { worker = std::jthread(std::move(work)); };
  // Called from the worker, so the queue is locked. Steps are only stored here, which stands for a
  // main thread that is busy.
  hooks.onMain = [&](std::function<void()> step) {
    std::lock_guard lock(mutex);
    queued.push_back(std::move(step));
    arrived.notify_all();
  };
  // Drops the wait, so exactly one pass runs and the worker is not assigned again.
  hooks.after = [](std::chrono::milliseconds, std::function<void()>) {};
  int changed = 0;
  hooks.changed = [&changed] { ++changed; };
  second.cloud = MemoryCloud::make(second.memories, remote, root / "second" / "MemoryCloud", std::move(hooks));
  second.cloud->start();
  {
    std::unique_lock lock(mutex);
    // The predicate also covers a step queued before this wait began, when the notification has
    // already gone by.
    ASSERT_TRUE(arrived.wait_for(lock, 30s, [&] { return !queued.empty(); }));
  }
  // After the join no other thread touches the queue, so the lines below read it without the lock.
  worker.join();
  // All 40 items must be found before any queued step has run, which shows that the worker filled
  // the index.
  EXPECT_EQ(second.memories->count("a"), 40) << "the index waited for the main thread";
  EXPECT_EQ(changed, 0);
  // Plays the main thread at last; only now may the change be reported.
  for (auto& step : queued) step();
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(second.cloud->state().kind, MemoryCloud::State::Kind::upToDate);
}

// As the program runs it: the pass on a thread of its own, its outcome queued to the main thread.
TEST_F(MemoryCloudTest, StoppingReturnsAtOnceAndTellsWhenThePassHasLetGoOfTheFolders) {
  // QCoreApplication keeps references to argc and argv for as long as it lives, so they are
  // static. The application is made only if there is none yet, and it is not deleted, so later
  // tests can use it.
  static int argc = 1;
  static char name[] = "TovikMemoryTests";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);

  Device there(root, "there", key, remote);
  for (int i = 0; i < 80; ++i) {
    ASSERT_TRUE(there.memories->add("note " + std::to_string(i), "a", MemoryItem::Source::typed, {}, false,
                                    std::nullopt, false, std::nullopt, MemoryDate{}));
  }
  there.cloud->start();
  ASSERT_EQ(there.cloud->state().kind, MemoryCloud::State::Kind::upToDate);

  const fs::path memoryFolder = root / "here" / "Memory";
  const fs::path syncFolder = root / "here" / "MemoryCloud";
  auto vault = MemoryVault::open(memoryFolder, key);
  ASSERT_TRUE(vault);
  auto memories = std::shared_ptr<Memories>(std::move(*Memories::open(*vault, root / "here" / "index.sqlite")));
  auto gated = std::make_shared<GatedRemote>(remote, false);
  // Empty hooks leave the cloud its own thread and main-thread queue, which is what this test is
  // about.
  auto cloud = MemoryCloud::make(memories, gated, syncFolder, {});
  bool ended = false;
  cloud->sync(false, false, [&] { ended = true; });
  // Returns once the pass is held inside a fetch, so stop() is sure to meet a pass under way.
  ASSERT_TRUE(gated->waitForAFetch());

  // Stopping returns with the pass still held; whoever replaces the folders waits for quiet().
  cloud->stop();
  const MemoryCloud::Quiet quiet = cloud->quiet();
  // A wait of zero only asks, and the answer must be no while the gate holds the pass.
  EXPECT_FALSE(quiet({}, std::chrono::milliseconds(0)));
  gated->open();
  // Removing the folders is allowed only after this returns true; earlier, the pass could still
  // write into them.
  ASSERT_TRUE(quiet({}, std::chrono::seconds(30)));
  fs::remove_all(memoryFolder);
  fs::remove_all(syncFolder);
  // The outcome is queued to this thread, so events must be processed for the callback to run. The
  // deadline turns a lost callback into a failure instead of a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  ASSERT_TRUE(ended);
  // Checked after the callback, so anything written while the outcome was taken in would show as
  // well.
  EXPECT_FALSE(fs::exists(memoryFolder)) << "the pass wrote into the replaced memory folder";
  EXPECT_FALSE(fs::exists(syncFolder / "agreed.json")) << "the old agreements came back";
}

TEST_F(MemoryCloudTest, AnUnavailableAccountIsShownButDoesNotHoldTheLoop) {
  Device here(root, "here", key, remote);
  here.cloud->start();
  remote->fail(0, RemoteProblem::unavailable("Sign in again to keep your memory in step."));
  ASSERT_TRUE(here.wake());
  EXPECT_EQ(here.cloud->state().stop, MemoryCloud::Stop::unavailable);
  EXPECT_EQ(here.cloud->words(), "Sign in again to keep your memory in step.");
  remote->fail(0, std::nullopt);
  ASSERT_TRUE(here.wake());  // "unavailable" does not block the loop
  EXPECT_EQ(here.cloud->state().kind, MemoryCloud::State::Kind::upToDate);
}

TEST_F(MemoryCloudTest, ADifferentMemoryHoldsTheLoopUntilTheUserActs) {
  Device first(root, "first", key, remote);
  // This pass runs first, so the account already belongs to the first memory when the other key
  // arrives.
  first.cloud->start();
  Device other(root, "other", MemoryKey(), remote);  // another key: another memory
  other.cloud->start();
  ASSERT_EQ(other.cloud->state().stop, MemoryCloud::Stop::differentMemory);
  const int settled = other.settled;
  // True here only says that a wait was queued. The unchanged settled count below shows that no
  // pass completed.
  ASSERT_TRUE(other.wake());  // the loop's pass does not run
  EXPECT_EQ(other.cloud->state().stop, MemoryCloud::Stop::differentMemory);
  EXPECT_EQ(other.settled, settled);
  EXPECT_EQ(other.waits.size(), 1u);  // but the loop goes on
}

// Passes that take their time: the state is "working" while one runs, the loop waits only
// after it, and the time shown follows the fake clock across the night the clocks go back.
TEST_F(MemoryCloudTest, APassUnderWayIsWorkingAndTheTimeShownFollowsTheClocksChange) {
  // The default locale holds for the whole process and decides how the time is written; this one
  // gives the 24-hour form expected below.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
  Device here(root, "here", key, remote);
  // Holds each pass until the test runs it by hand, which keeps the cloud in its working state in
  // between.
  std::deque<std::function<void()>> running;
  here.cloud = MemoryCloud::make(here.memories, remote, root / "here" / "MemoryCloud", [&] {
    MemoryCloud::Hooks hooks;
    hooks.now = [&] { return here.now; };
    hooks.timeZone = [] { return std::string("Europe/Berlin"); };
    hooks.offMain = [&](std::function<void()> work) { running.push_back(std::move(work)); };
    hooks.onMain = [](std::function<void()> step) { step(); };
    hooks.after = [&](std::chrono::milliseconds delay, std::function<void()> step) {
      here.waits.push_back({delay, std::move(step)});
    };
    return hooks;
  }());
  int told = 0;
  here.cloud->onChange = [&] { ++told; };
  // 02:59:50 summer time; the pass ends ten seconds later, in winter time.
  here.now = std::chrono::sys_days(std::chrono::year(2026) / 10 / 25) + 0h + 59min + 50s;

  here.cloud->start();
  EXPECT_EQ(here.cloud->state().kind, MemoryCloud::State::Kind::working);
  EXPECT_EQ(here.cloud->words(), "Checking…");
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(here.waits.empty());  // no wait while a pass runs
  // From 00:59:50 to 01:00:00 UTC, when Berlin falls back from 03:00 to 02:00. The expected 02:00
  // therefore needs both the time at the pass's end and the new offset.
  here.now += 10s;
  ASSERT_EQ(running.size(), 1u);
  // Popped only after the call, since popping first would destroy the function while it runs.
  running.front()();
  running.pop_front();
  EXPECT_EQ(here.cloud->state().kind, MemoryCloud::State::Kind::upToDate);
  EXPECT_EQ(here.cloud->words(), "Up to date · 02:00");
  ASSERT_EQ(here.waits.size(), 1u);

  // Stopped before the next pass began: that pass is refused, its outcome is not taken in,
  // and none follows.
  remote->fail(0, RemoteProblem::offline());
  ASSERT_TRUE(here.wake());
  EXPECT_EQ(here.cloud->state().kind, MemoryCloud::State::Kind::working);
  here.cloud->stop();
  running.front()();
  running.pop_front();
  // The remote is set to fail as offline, so had the outcome been taken in, the state would now be
  // waiting.
  EXPECT_EQ(here.cloud->state().kind, MemoryCloud::State::Kind::working);
  // The result is ignored because a wait may or may not be left; either way both queues must end
  // up empty.
  here.wake();
  EXPECT_TRUE(running.empty());
  EXPECT_TRUE(here.waits.empty());
}

TEST(MemoryCloudStates, EachProblemGivesItsStateAndSentence) {
  using P = MemorySyncer::Problem;
  // Wraps an account problem in the syncer's own type, leaving the other fields empty.
  const auto remote = [](RemoteProblem problem) { return P{P::Kind::remote, 0, problem, {}, false}; };
  struct Row {
    P problem;
    MemoryCloud::State::Kind kind;
    std::string words;
  };
  // The count of 12 appears in its sentence, while the 9 given to slowDown does not. An expired
  // token reads as a server out of reach.
  const std::vector<Row> table = {
      {P{P::Kind::tooManyDeletions, 12, {}, {}, false}, MemoryCloud::State::Kind::stopped,
       "12 things were deleted on another device. Nothing has been removed here."},
      {remote(RemoteProblem::slowDown(9)), MemoryCloud::State::Kind::waiting, "Tovik's server asked to wait a little."},
      {remote(RemoteProblem::full()), MemoryCloud::State::Kind::stopped, "Your account is full."},
      {remote(RemoteProblem::tokenExpired()), MemoryCloud::State::Kind::waiting,
       "Tovik's server could not be reached just now."},
      {P{P::Kind::folderEmptied, 0, {}, {}, false}, MemoryCloud::State::Kind::stopped,
       "The memory on this device is empty where there was one. It can be brought back from your account."},
      {P{P::Kind::memory, 0, {}, {}, false}, MemoryCloud::State::Kind::waiting,
       "Your memory could not be kept in step just now."},
  };
  for (const Row& row : table) {
    const MemoryCloud::State state = MemoryCloud::state(row.problem);
    EXPECT_EQ(state.kind, row.kind) << row.words;
    EXPECT_EQ(state.words, row.words);
  }
}

TEST(MemoryCloudStates, BringingBackCountsItsWaitStrictly) {
  using B = MemoryCloud::Bringing;
  const MemoryCloud::State waiting{MemoryCloud::State::Kind::waiting, {}, "Waiting for a connection.", {}, 0};
  // Without any state yet, the limit is five seconds and is reached at exactly 5s: 4999ms still
  // counts as going.
  EXPECT_EQ(MemoryCloud::bringing(std::nullopt, 4999ms).kind, B::Kind::going);
  EXPECT_EQ(MemoryCloud::bringing(std::nullopt, 5s), (B{B::Kind::stopped, "Sync did not start. Try again from Settings."}));
  EXPECT_EQ(MemoryCloud::bringing(waiting, 19s).kind, B::Kind::going);
  // A waiting state gets 20 seconds, and its own words are then shown as the reason for stopping.
  EXPECT_EQ(MemoryCloud::bringing(waiting, 20s), (B{B::Kind::stopped, "Waiting for a connection."}));
  // Being up to date ends it as done, however long it took.
  EXPECT_EQ(MemoryCloud::bringing(MemoryCloud::State{MemoryCloud::State::Kind::upToDate}, 1h).kind, B::Kind::done);
}

}  // namespace
}  // namespace tovik
