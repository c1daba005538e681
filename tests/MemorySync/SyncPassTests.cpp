#include <atomic>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <gtest/gtest.h>

#include "support/ProcessThreads.h"

#include "AssistantCore/AtomicFile.h"
#include "MemorySync/InMemoryRemote.h"
#include "SyncDevice.h"

using namespace tovik;
using test::SyncDevice;
using Kind = MemorySyncer::Problem::Kind;

namespace {

struct SyncFixture : ::testing::Test {
  MemoryKey key;
  std::shared_ptr<InMemoryRemote> remote = std::make_shared<InMemoryRemote>("user-1");
  SyncDevice a{key, remote};
  SyncDevice b{key, remote};

  static void ok(const std::expected<MemorySyncer::Report, MemorySyncer::Problem>& r) {
    ASSERT_TRUE(r) << "pass failed with problem " << static_cast<int>(r.error().kind);
  }
};

}  // namespace

TEST_F(SyncFixture, ChangesTravelBothWays) {
  a.add("first");
  a.add("second");
  auto sent = a.sync();
  ok(sent);
  EXPECT_EQ(sent->sent, 2);
  auto got = b.sync();
  ok(got);
  EXPECT_EQ(got->received, 2);
  EXPECT_EQ(b.texts(), (std::vector<std::string>{"first", "second"}));

  auto item = b.memories->list("A1", std::nullopt, 10, false).front();
  item.text = item.text + " edited on b";
  ASSERT_TRUE(b.memories->update(item, memoryNow()));
  b.add("third");
  ok(b.sync());
  ok(a.sync());
  EXPECT_EQ(a.texts(), b.texts());
  EXPECT_EQ(a.texts().size(), 3u);

  // Nothing changed: a pass costs account, agreeing and one listing of changes.
  int64_t before = remote->calls();
  auto quiet = a.sync();
  ok(quiet);
  EXPECT_EQ(remote->calls() - before, 3);
  EXPECT_EQ(*quiet, MemorySyncer::Report{});
}

TEST_F(SyncFixture, EditsOnBothSidesKeepTheOlderAsACopy) {
  auto item = a.add("original");
  ok(a.sync());
  ok(b.sync());
  auto onA = *a.memories->item(item.id, "A1");
  onA.text = "changed on a";
  ASSERT_TRUE(a.memories->update(onA, MemoryDate(std::chrono::seconds(1'800'000'000))));
  auto onB = *b.memories->item(item.id, "A1");
  onB.text = "changed on b later";
  ASSERT_TRUE(b.memories->update(onB, MemoryDate(std::chrono::seconds(1'800'000'100))));
  ok(a.sync());
  auto settled = b.sync();
  ok(settled);
  EXPECT_EQ(settled->copies, 1);
  EXPECT_EQ(settled->sent, 2);  // b's winning edit over a's version, then the copy as a new object
  ok(a.sync());
  EXPECT_EQ(a.texts(), (std::vector<std::string>{"changed on a", "changed on b later"}));
  EXPECT_EQ(a.texts(), b.texts());
  for (const auto& i : b.memories->list("A1", std::nullopt, 10, false))
    if (i.text == "changed on a") { EXPECT_EQ(i.copyOf, item.id); }
}

TEST_F(SyncFixture, ManyDeletionsStopUntilAllowed) {
  std::vector<MemoryItem> items;
  for (int i = 0; i < 10; ++i) items.push_back(a.add("note " + std::to_string(i)));
  ok(a.sync());
  ok(b.sync());
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(a.memories->remove(items[i].id));
  auto removed = a.sync();
  ok(removed);
  EXPECT_EQ(removed->removedThere, 6);
  EXPECT_TRUE(a.log->all().empty());

  auto stopped = b.sync();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), (MemorySyncer::Problem{Kind::tooManyDeletions, 6}));
  EXPECT_EQ(b.objectCount(), 10u);  // the stop comes before anything is removed
  auto allowed = b.sync(false, true);
  ok(allowed);
  EXPECT_EQ(allowed->removedHere, 6);
  EXPECT_EQ(b.texts(), a.texts());
}

TEST_F(SyncFixture, AnEmptiedFolderStopsUnlessRestoring) {
  for (int i = 0; i < 3; ++i) a.add("kept " + std::to_string(i));
  ok(a.sync());
  ok(b.sync());
  std::filesystem::remove_all(b.root / "Memory" / "items");
  auto stopped = b.sync();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, Kind::folderEmptied);
  auto restored = b.sync(true);
  ok(restored);
  EXPECT_EQ(restored->received, 3);
  EXPECT_EQ(b.texts(), a.texts());
}

TEST_F(SyncFixture, AVanishedObjectComesBackAndADeletedOneIsNotBrought) {
  auto lost = a.add("lost by accident");
  auto gone = a.add("deleted on purpose");
  a.add("stays");
  ok(a.sync());
  a.memories->vault().discard("item-" + lost.id);  // not through the memory: no log entry
  ASSERT_TRUE(a.memories->remove(gone.id));
  auto pass = a.sync();
  ok(pass);
  EXPECT_EQ(pass->received, 1);
  EXPECT_EQ(pass->removedThere, 1);
  EXPECT_TRUE(a.memories->vault().item(lost.id));
  EXPECT_FALSE(a.memories->vault().item(gone.id));
  EXPECT_FALSE(remote->names().contains("item-" + gone.id));
}

TEST_F(SyncFixture, DamagedBytesAreRefusedAndTheTokenWaits) {
  auto item = a.add("fragile");
  ok(a.sync());
  remote->damage("item-" + item.id);
  auto pass = b.sync();
  ok(pass);
  EXPECT_EQ(pass->refused, std::vector<std::string>{"item-" + item.id});
  EXPECT_FALSE(b.memories->vault().item(item.id));
  EXPECT_EQ(b.syncer->state().token, std::nullopt);  // the refused change is listed again next time
}

TEST_F(SyncFixture, AFullAccountStopsSendingButThePassEnds) {
  remote->limit(1);
  a.add("too big for the room");
  auto pass = a.sync();
  ok(pass);
  EXPECT_TRUE(pass->full);
  EXPECT_EQ(pass->sent, 0);
}

// Bringing the account's changes here and sending this computer's are told apart, so the user
// is told which of the two a long pass is doing; each ends with all done, a full account too.
TEST_F(SyncFixture, ReceivingAndSendingEachReportTheirOwnProgress) {
  using Reports = std::vector<std::pair<int64_t, int64_t>>;
  const auto watch = [](SyncDevice& device, Reports& received, Reports& sent) {
    device.syncer->reportProgress([&received](int64_t done, int64_t total) { received.emplace_back(done, total); });
    device.syncer->reportSending([&sent](int64_t done, int64_t total) { sent.emplace_back(done, total); });
  };
  Reports aReceived, aSent, bReceived, bSent;
  watch(a, aReceived, aSent);
  watch(b, bReceived, bSent);
  a.add("first");
  a.add("second");
  ok(a.sync());
  EXPECT_EQ(aSent, (Reports{{0, 2}, {1, 2}, {2, 2}}));
  EXPECT_EQ(aReceived, (Reports{{0, 0}, {0, 0}}));
  ok(b.sync());
  EXPECT_EQ(bReceived, (Reports{{0, 2}, {1, 2}, {2, 2}, {2, 2}}));
  EXPECT_EQ(bSent, Reports{});

  remote->limit(1);
  aSent.clear();
  a.add("too big for the room");
  ok(a.sync());
  EXPECT_EQ(aSent, (Reports{{0, 1}, {1, 1}}));
}

TEST_F(SyncFixture, AnotherAccountStartsTheStateAfresh) {
  a.add("x");
  ok(a.sync());
  EXPECT_FALSE(a.syncer->state().agreed.empty());
  remote->signIn("user-2");
  ok(a.sync());
  EXPECT_EQ(a.syncer->state().account, "user-2");
  EXPECT_EQ(a.objectCount(), 1u);  // nothing removed by the change of account
}

TEST_F(SyncFixture, ADifferentMemoryIsRefused) {
  a.add("mine");
  ok(a.sync());
  SyncDevice stranger(MemoryKey(), remote);
  auto r = stranger.sync();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::differentMemory);
}

TEST_F(SyncFixture, ServiceErrorsArriveWrappedAndTheStateIsStillSaved) {
  for (int i = 0; i < 3; ++i) a.add("item " + std::to_string(i));
  remote->fail(6, RemoteProblem::offline());  // account, vault, setVault, changes, then two saves
  auto r = a.sync();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (MemorySyncer::Problem{Kind::remote, 0, RemoteProblem::offline()}));
  auto saved = readFile(a.root / "Sync" / "agreed.json");
  ASSERT_TRUE(saved);
  a.makeSyncer();  // reload from the file
  EXPECT_EQ(a.syncer->state().agreed.size(), 2u);
}

TEST_F(SyncFixture, AFailedPassStillSaysItChangedTheFolder) {
  a.add("one");
  a.add("two");
  ok(a.sync());
  b.add("b's own");
  remote->fail(5, RemoteProblem::offline());  // account, vault, changes, two fetches; the upload fails
  auto r = b.sync();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().changedHere);
  EXPECT_EQ(b.texts(), (std::vector<std::string>{"b's own", "one", "two"}));
}

TEST_F(SyncFixture, OverlappingPassesShareOne) {
  // The first pass is held at its first request until the second caller waits for it.
  struct GatedRemote final : MemoryRemote {
    std::shared_ptr<InMemoryRemote> inner;
    std::mutex lock;
    std::condition_variable changed;
    int accounts = 0;   // guarded by lock
    bool open = false;  // guarded by lock
    RemoteResult<std::string> account() override {
      {
        std::unique_lock held(lock);
        ++accounts;
        changed.notify_all();
        changed.wait(held, [&] { return open; });
      }
      return inner->account();
    }
    RemoteResult<std::optional<RemoteVault>> vault() override { return inner->vault(); }
    RemoteResult<void> setVault(const RemoteVault& v) override { return inner->setVault(v); }
    RemoteResult<RemoteChanges> changes(const std::optional<std::string>& s) override { return inner->changes(s); }
    RemoteResult<RemoteFetched> fetch(const std::string& n) override { return inner->fetch(n); }
    RemoteResult<std::string> save(const std::string& n, const std::string& d, const std::string& h,
                                   const std::optional<std::string>& o) override { return inner->save(n, d, h, o); }
    RemoteResult<void> remove(const std::string& n) override { return inner->remove(n); }
  };
  auto gated = std::make_shared<GatedRemote>();
  gated->inner = remote;
  SyncDevice c(key, gated);
  c.add("one");
  std::expected<MemorySyncer::Report, MemorySyncer::Problem> first, second;
  std::thread t1([&] { first = c.syncer->pass(false, false); });
  bool held;
  {
    std::unique_lock lock(gated->lock);
    held = gated->changed.wait_for(lock, std::chrono::seconds(20), [&] { return gated->accounts == 1; });
  }
  EXPECT_TRUE(held);
  // The second caller finds the pass under way and waits for it, touching no remote.
  auto [joined, waiter] = test::callOnThread([&] { return c.syncer->pass(true, true); });
  EXPECT_TRUE(test::waitUntilAsleep(waiter));
  {
    std::lock_guard lock(gated->lock);
    gated->open = true;
  }
  gated->changed.notify_all();
  t1.join();
  second = joined.get();
  EXPECT_EQ(gated->accounts, 1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);

  c.syncer->stop();
  EXPECT_EQ(c.syncer->pass(false, false).error().kind, Kind::stopped);
}

TEST(SyncThreeDevices, AllConverge) {
  MemoryKey key;
  auto remote = std::make_shared<InMemoryRemote>("user-1");
  SyncDevice a(key, remote), b(key, remote), c(key, remote);
  a.add("from a");
  ASSERT_TRUE(a.sync());
  b.add("from b");
  ASSERT_TRUE(b.sync());
  c.add("from c");
  for (int round = 0; round < 2; ++round)
    for (auto* d : {&a, &b, &c}) ASSERT_TRUE(d->sync());
  EXPECT_EQ(a.texts(), (std::vector<std::string>{"from a", "from b", "from c"}));
  EXPECT_EQ(b.texts(), a.texts());
  EXPECT_EQ(c.texts(), a.texts());
}

// The remote fails after 1, 2, 3, ... calls; whatever a failed pass did, no agreed object is
// lost and later passes converge.
TEST(SyncFailureSweep, NoAgreedObjectIsLostAndPassesConverge) {
  for (int after = 1; after <= 40; ++after) {
    MemoryKey key;
    auto remote = std::make_shared<InMemoryRemote>("user-1");
    SyncDevice a(key, remote), b(key, remote);
    auto shared = a.add("shared");
    auto doomed = a.add("doomed");
    ASSERT_TRUE(a.sync());
    ASSERT_TRUE(b.sync());
    // Work on both sides: new items, an edit, a deletion.
    a.add("new on a");
    b.add("new on b");
    auto edited = *b.memories->item(shared.id, "A1");
    edited.text = "shared, edited on b";
    ASSERT_TRUE(b.memories->update(edited, memoryNow()));
    ASSERT_TRUE(a.memories->remove(doomed.id));

    remote->fail(after, RemoteProblem::offline());
    bool failedOnce = false;
    for (auto* d : {&a, &b}) failedOnce |= !d->sync().has_value();
    remote->fail(0, std::nullopt);
    for (int round = 0; round < 3; ++round)
      for (auto* d : {&a, &b}) ASSERT_TRUE(d->sync()) << "after " << after;

    std::vector<std::string> expected{"new on a", "new on b", "shared, edited on b"};
    EXPECT_EQ(a.texts(), expected) << "after " << after;
    EXPECT_EQ(b.texts(), expected) << "after " << after;
    if (!failedOnce) break;  // the sweep has passed every call of the two passes
  }
}

// The syncer is made on the GUI thread; its state file runs to megabytes at scale, so the
// first pass reads it on its own thread. A state file that never gives its bytes (a pipe
// with no writer) holds only the pass.
TEST_F(SyncFixture, MakingTheSyncerReadsNothingAndTheFirstPassTakesTheSavedState) {
  for (int i = 0; i < 3; ++i) a.add("item " + std::to_string(i));
  ok(a.sync());
  const auto saved = a.syncer->state();
  ASSERT_EQ(saved.agreed.size(), 3u);
  const auto file = a.root / "Sync" / "agreed.json";
  const auto kept = readFile(file);
  ASSERT_TRUE(kept);

  ASSERT_TRUE(std::filesystem::remove(file));
  ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
  std::atomic<bool> made = false;
  std::thread maker([&] {
    a.makeSyncer();
    made = true;
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!made && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(made) << "making the syncer read its state file";
  if (!made) ::close(::open(file.c_str(), O_WRONLY | O_NONBLOCK));  // lets the reader go
  maker.join();

  ASSERT_TRUE(std::filesystem::remove(file));
  ASSERT_TRUE(writeFileAtomically(file, *kept, {}));
  b.add("from b");
  ok(b.sync());
  auto r = a.sync();
  ok(r);
  EXPECT_EQ(r->received, 1) << "the first pass did not take what was agreed before";
  EXPECT_EQ(r->sent, 0);
}

// Something other than the file the syncer wrote may stand at "agreed.json": a pipe that never
// gives its bytes, or a file far larger than any real state. Either counts as damaged, is never
// read whole, and the next pass rebuilds the state as it does for a cut file.
TEST_F(SyncFixture, AStateFileThatIsNoRegularFileOrTooLargeIsRebuiltUnread) {
  for (int i = 0; i < 3; ++i) a.add("item " + std::to_string(i));
  ok(a.sync());
  const auto file = a.root / "Sync" / "agreed.json";
  const auto kept = readFile(file);
  ASSERT_TRUE(kept);
  const std::pair<const char*, std::function<void()>> damages[] = {
      {"a pipe", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }},
      {"a whole state padded past 64 MiB",
       [&] { ASSERT_TRUE(writeFileAtomically(file, *kept + std::string(65u << 20, ' '), {})); }},
  };
  for (const auto& [what, damage] : damages) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(std::filesystem::remove(file));
    damage();
    a.makeSyncer();
    auto read = std::async(std::launch::async, [&] { return a.syncer->state(); });
    if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "reading the state waited on the file";
      ::close(::open(file.c_str(), O_WRONLY | O_NONBLOCK));  // lets the reader go
    }
    EXPECT_TRUE(read.get().agreed.empty()) << "the damaged file was taken as the state";
    auto r = a.sync();
    ok(r);
    EXPECT_EQ(r->sent, 0) << "nothing is sent again";
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
    EXPECT_EQ(a.syncer->state().agreed.size(), 3u);
    const auto rebuilt = readFile(file);
    ASSERT_TRUE(rebuilt);
    EXPECT_LT(rebuilt->size(), 4096u);
  }
}
