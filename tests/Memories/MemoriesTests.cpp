#include "MemoryKit/Memories.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <fstream>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include "MemoryFixture.h"

using namespace tovik;
using tovik::test::at;

namespace {

using MemoriesTest = tovik::test::MemoryFixture;

std::vector<std::string> ids(const std::vector<MemoryItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.id);
  return out;
}

// Sets an item object's modification time.
void touch(const std::filesystem::path& file, MemoryDate when) {
  auto us = when.time_since_epoch().count();
  timespec times[2] = {{us / 1'000'000, (us % 1'000'000) * 1000}, {us / 1'000'000, (us % 1'000'000) * 1000}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

}  // namespace

TEST_F(MemoriesTest, AddTrimsRoundsAndNeverPinsPrivateItems) {
  auto item = memories->add("  word \n", "A1", MemoryItem::Source::typed, {}, true, at(1'700'000'100.0006), true,
                            std::string("Label"), at(1'700'000'000.1234));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->text, "word");
  EXPECT_FALSE(item->pinned);
  EXPECT_TRUE(item->isPrivate);
  EXPECT_EQ(item->created, at(1'700'000'000.123));
  EXPECT_EQ(item->edited, item->created);
  EXPECT_EQ(item->remindAt, at(1'700'000'100.001));
  EXPECT_EQ(memories->vault().item(item->id), *item);
  EXPECT_TRUE(memories->add("", "A1", MemoryItem::Source::typed, {}, false, std::nullopt, false, std::nullopt, at(1)));
}

TEST_F(MemoriesTest, SameBytesAreStoredOncePerAssistant) {
  auto a = note("one", "A1", 1, MemoryItem::Source::typed, {newFile("same bytes")});
  auto b = note("two", "A1", 2, MemoryItem::Source::typed, {newFile("same bytes", "copy.txt")});
  auto c = note("three", "A2", 3, MemoryItem::Source::typed, {newFile("same bytes")});
  EXPECT_EQ(a.files[0].id, b.files[0].id);
  EXPECT_EQ(b.files[0].name, "copy.txt");
  EXPECT_NE(a.files[0].id, c.files[0].id);
  EXPECT_EQ(a.files[0].hash, "58100dc8fc06562ce3e578231dc948e083520ee49c4b4ee5a5a28bb4b4003feb");
  EXPECT_EQ(memories->file(a.files[0].id), "same bytes");
}

TEST_F(MemoriesTest, AFileTheIndexRemembersIsReusedOnlyWhileTheVaultHoldsIt) {
  auto a = note("one", "A1", 1, MemoryItem::Source::typed, {newFile("payload")});
  memories->vault().discard("file-" + a.files[0].id);  // as when a sync removed it
  auto b = note("two", "A1", 2, MemoryItem::Source::typed, {newFile("payload")});
  EXPECT_NE(b.files[0].id, a.files[0].id);
  EXPECT_EQ(memories->file(b.files[0].id), "payload");
}

TEST_F(MemoriesTest, UpdateKeepsAVersionOnlyWhenTheContentChanged) {
  auto item = note("first text");
  item.label = "new label";
  auto relabelled = memories->update(item, at(1'700'000'500));
  ASSERT_TRUE(relabelled);
  EXPECT_TRUE(relabelled->history().empty());
  EXPECT_EQ(relabelled->edited, at(1'700'000'500));

  relabelled->text = "second text";
  auto edited = *memories->update(*relabelled, at(1'700'000'600));
  ASSERT_EQ(edited.history().size(), 1u);
  EXPECT_EQ(edited.history()[0].text, "first text");
  EXPECT_EQ(edited.history()[0].label, "new label");
  EXPECT_EQ(edited.history()[0].at, at(1'700'000'500));

  // A caller that changed the history itself gets no version added.
  edited.text = "third text";
  edited.setHistory({});
  auto cleared = *memories->update(edited, at(1'700'000'700));
  EXPECT_FALSE(cleared.hasHistory());

  MemoryItem stranger("NOPE", "A1", "x", at(1), std::nullopt, MemoryItem::Source::typed);
  EXPECT_EQ(memories->update(stranger, at(2)).error().code, MemoryError::Code::notFound);
}

TEST_F(MemoriesTest, DeleteReleasesOnlyFilesNobodyHolds) {
  std::vector<std::vector<std::string>> reported;
  memories->tellDeletions([&](const std::vector<std::string>& names) { reported.push_back(names); });
  auto shared = note("holds A", "A1", 1, MemoryItem::Source::typed, {newFile("A bytes")});
  auto other = note("holds A and B", "A1", 2, MemoryItem::Source::typed, {newFile("A bytes"), newFile("B bytes")});
  std::string a = shared.files[0].id, b = other.files[1].id;

  // `shared` still holds A: only B goes, reported after the item.
  ASSERT_TRUE(memories->remove(other.id));
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0], (std::vector<std::string>{"item-" + other.id, "file-" + b}));
  EXPECT_TRUE(fileStored(a));
  EXPECT_FALSE(fileStored(b));

  ASSERT_TRUE(memories->remove(shared.id));
  EXPECT_EQ(reported[1], (std::vector<std::string>{"item-" + shared.id, "file-" + a}));
  EXPECT_FALSE(fileStored(a));
  EXPECT_EQ(memories->item(shared.id, "A1"), std::nullopt);
}

TEST_F(MemoriesTest, UpdateReleasesAFileThatNeitherStateNorHistoryHolds) {
  std::vector<std::string> reported;
  memories->tellDeletions([&](const std::vector<std::string>& names) { reported = names; });
  auto item = note("v1", "A1", 1, MemoryItem::Source::typed, {newFile("X bytes")});
  std::string x = item.files[0].id;
  item.text = "v2";
  item = *memories->update(item, at(2));  // the version keeps holding X
  ASSERT_EQ(item.history().size(), 1u);
  item.files.clear();
  item.text = "v3";
  item.setHistory({});  // the caller cleared the history: no version is added
  item = *memories->update(item, at(3));
  EXPECT_FALSE(item.hasHistory());
  EXPECT_EQ(reported, std::vector<std::string>{"file-" + x});
  EXPECT_FALSE(fileStored(x));
}

TEST_F(MemoriesTest, AFileAVersionStillHoldsIsKept) {
  auto item = note("text", "A1", 1, MemoryItem::Source::typed, {newFile("old bytes")});
  std::string old = item.files[0].id;
  item.files.clear();
  item.text = "changed";
  auto updated = *memories->update(item, at(2));  // the old state becomes a version holding the file
  EXPECT_TRUE(fileStored(old));
  EXPECT_EQ(updated.heldFiles().size(), 1u);
  memories->tellDeletions(nullptr);
  ASSERT_TRUE(memories->remove("NOT-THERE"));  // no hook, nothing held: still succeeds
}

TEST_F(MemoriesTest, SearchRecallAndItemStayWithinTheirKinds) {
  auto pinned = note("dentist appointment Friday pinned", "A1", 10, MemoryItem::Source::typed, {}, true);
  auto good = note("dentist appointment on Friday morning", "A1", 11);
  auto weak = note("dentist", "A1", 12);
  auto chat = note("dentist appointment transcript", "A1", 13, MemoryItem::Source::transcript);
  note("dentist appointment of another assistant", "A2", 14);

  EXPECT_EQ(ids(memories->recall("When is my dentist appointment?", "A1", 5)), std::vector<std::string>{good.id});
  EXPECT_EQ(ids(memories->recall("dentist", "A1", 5)).size(), 2u);  // one word needs one shared word
  EXPECT_TRUE(memories->recall("the a is of", "A1", 5).empty());
  EXPECT_EQ(ids(memories->search("transcript", "A1", 5, true)), std::vector<std::string>{chat.id});
  EXPECT_TRUE(memories->search("transcript", "A1", 5, false).empty());
  EXPECT_EQ(memories->item(good.id, "A2"), std::nullopt);
  EXPECT_EQ(memories->item(good.id, "A1")->text, good.text);
  EXPECT_EQ(ids(memories->pinned("A1")), std::vector<std::string>{pinned.id});
  EXPECT_EQ(memories->count("A1"), 3);
  (void)weak;
}

TEST_F(MemoriesTest, ListRangesIncludeBothEnds) {
  auto t0 = note("at ten", "A1", 36000);
  auto t5 = note("at ten five", "A1", 36300);
  note("later", "A1", 36301);
  auto listed = memories->list("A1", std::pair{at(36000), at(36300)}, 10, false);
  EXPECT_EQ(ids(listed), (std::vector<std::string>{t5.id, t0.id}));
  EXPECT_EQ(memories->list("A1", std::nullopt, 10, false).size(), 3u);
}

TEST_F(MemoriesTest, TurnsAreKeptForOtherDevicesAndReadBackOldestFirst) {
  for (int hour = 1; hour <= 3; ++hour) {
    Turn turn{"q" + std::to_string(hour), "a", "linux", true, std::nullopt};
    auto kept = memories->say(turn, "A1", at(hour * 3600 + 0.0004));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->at, at(hour * 3600));
  }
  // An item of source `turn` whose text is no turn is skipped.
  note("not json", "A1", 4 * 3600, MemoryItem::Source::turn);
  auto turns = memories->turns("A1", std::nullopt, 3);  // the newest three, one of them no turn
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[0].turn.asked, "q2");
  turns = memories->turns("A1", std::pair{at(0), at(3 * 3600)}, 2);
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[0].turn.asked, "q2");
  EXPECT_EQ(turns[1].turn.asked, "q3");
  EXPECT_TRUE(memories->search("q1", "A1", 10, false).empty());
  EXPECT_EQ(memories->count("A1"), 0);
}

TEST_F(MemoriesTest, UsageCountsEachFileOnce) {
  auto a = note("one", "A1", 1, MemoryItem::Source::typed, {newFile("shared")});
  note("two", "A1", 2, MemoryItem::Source::typed, {newFile("shared")});
  note("chat", "A1", 3, MemoryItem::Source::transcript);
  note("turn", "A1", 4, MemoryItem::Source::turn);
  auto usage = memories->usage("A1");
  EXPECT_EQ(usage.notes, 2);
  EXPECT_EQ(usage.conversations, 1);
  EXPECT_EQ(usage.files, 1);
  EXPECT_EQ(usage.fileBytes, static_cast<int64_t>(memories->vault().fileSize(a.files[0].id)));
  EXPECT_GT(usage.textBytes, 0);
}

// The count holds the memory's lock only while it takes the names: a removal and an addition
// made while it sizes the sealed files land at once, and the count is still right: what went
// meanwhile is not counted, what came is counted by the next one.
TEST_F(MemoriesTest, UsageLetsWritesInWhileItSizesAndStaysRight) {
  const MemoryItem gone = note("going", "A1", 1, MemoryItem::Source::typed, {newFile("only mine", "gone.txt")});
  const MemoryItem kept = note("staying", "A1", 2, MemoryItem::Source::typed, {newFile("kept bytes")});
  const MemoryItem chat = note("chat", "A1", 3, MemoryItem::Source::transcript);
  const Memories::Usage before = memories->usage("A1");
  ASSERT_EQ(before.notes, 2);
  ASSERT_EQ(before.files, 2);

  std::mutex gate;
  std::condition_variable turned;
  bool written = false;
  bool waited = false;
  std::optional<MemoryItem> added;
  std::thread writer;
  Memories::Counting counting;
  counting.progress = [&](int64_t done, int64_t) {
    if (done != 0) return;
    writer = std::thread([&] {
      EXPECT_TRUE(memories->remove(gone.id));
      auto made = memories->add("came meanwhile", "A1", MemoryItem::Source::typed, {newFile("new bytes")}, false,
                                std::nullopt, false, std::nullopt, at(4));
      std::lock_guard lock(gate);
      if (made) added = *made;
      written = true;
      turned.notify_all();
    });
    {
      std::unique_lock lock(gate);
      waited = !turned.wait_for(lock, std::chrono::seconds(30), [&] { return written; });
    }
  };
  const Memories::Usage during = memories->usage("A1", counting);
  ASSERT_TRUE(writer.joinable());
  writer.join();
  EXPECT_FALSE(waited) << "the write waited for the count";
  ASSERT_TRUE(added);
  EXPECT_EQ(during.notes, 1);
  EXPECT_EQ(during.conversations, 1);
  EXPECT_EQ(during.files, 1);
  EXPECT_EQ(during.fileBytes, static_cast<int64_t>(memories->vault().fileSize(kept.files[0].id)));
  EXPECT_EQ(during.textBytes,
            static_cast<int64_t>(memories->vault().itemSize(kept.id) + memories->vault().itemSize(chat.id)));

  const Memories::Usage after = memories->usage("A1");
  EXPECT_EQ(after.notes, 2);
  EXPECT_EQ(after.files, 2);
  EXPECT_EQ(after.fileBytes, during.fileBytes + static_cast<int64_t>(memories->vault().fileSize(added->files[0].id)));
  EXPECT_EQ(after.textBytes, during.textBytes + static_cast<int64_t>(memories->vault().itemSize(added->id)));
}

// A count runs while a write holds the lock (the deletion hook is called under it): on a large
// memory the listing alone kept a send waiting for a tenth of a second.
TEST_F(MemoriesTest, UsageCountsWhileAWriteHoldsTheLock) {
  const MemoryItem gone = note("going", "A1", 1, MemoryItem::Source::typed, {newFile("only mine", "gone.txt")});
  note("staying", "A1", 2, MemoryItem::Source::typed, {newFile("kept bytes")});
  std::future<Memories::Usage> during;
  bool finished = false;
  memories->tellDeletions([&](const std::vector<std::string>&) {
    during = std::async(std::launch::async, [&] { return memories->usage("A1"); });
    finished = during.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  });
  ASSERT_TRUE(memories->remove(gone.id));
  memories->tellDeletions(nullptr);
  ASSERT_TRUE(during.valid());
  const Memories::Usage counted = during.get();
  EXPECT_TRUE(finished) << "the count waited for the write";
  EXPECT_EQ(counted.notes, 1);
  EXPECT_EQ(counted.files, 1);
  EXPECT_EQ(memories->usage("A1").notes, 1);
}

TEST_F(MemoriesTest, RefreshComparesStampsToTheMillisecond) {
  auto item = note("stamped");
  auto file = vaultFolder() / "items" / (item.id + ".cwm");
  auto indexed = *memories->vault().stamps().begin();
  touch(file, indexed.second + std::chrono::microseconds(900));
  EXPECT_EQ(memories->refresh(), 0);
  touch(file, indexed.second + std::chrono::microseconds(1000));
  EXPECT_EQ(memories->refresh(), 1);
}

TEST_F(MemoriesTest, AnEmptiedFolderNeverEmptiesTheIndexByItself) {
  auto item = note("keep me");
  memories->vault().removeItem(item.id);
  EXPECT_EQ(memories->refresh(), 0);
  EXPECT_TRUE(memories->folderLooksEmptied());
  EXPECT_EQ(memories->count("A1"), 1);
  ASSERT_TRUE(memories->forgetWhatIsGone());
  EXPECT_FALSE(memories->folderLooksEmptied());
  EXPECT_EQ(memories->count("A1"), 0);
}

// A delete the index cannot take (a full disk) leaves the last item where it was: a folder
// without items while the index still lists one reads as a memory moved away at the next start.
TEST_F(MemoriesTest, ADeleteTheIndexCannotTakeLeavesTheLastItem) {
  namespace fs = std::filesystem;
  const fs::path disk = indexPath().parent_path().parent_path() / "disk";
  fs::create_directories(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=2m") != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};
  memories.reset();
  auto opened = Memories::open(*MemoryVault::open(disk / "Memory", key), disk / "MemoryIndex.sqlite");
  ASSERT_TRUE(opened);
  memories = std::move(*opened);
  auto item = note("the only note");
  {
    std::ofstream filler(disk / "filler", std::ios::binary);
    const std::string block(4096, '\0');
    while (filler.write(block.data(), block.size())) {
    }
  }
  EXPECT_FALSE(memories->remove(item.id));
  EXPECT_TRUE(memories->vault().item(item.id)) << "the item's file went while the index kept it";
  fs::remove(disk / "filler");
  memories.reset();
  opened = Memories::open(*MemoryVault::open(disk / "Memory", key), disk / "MemoryIndex.sqlite");
  ASSERT_TRUE(opened);
  memories = std::move(*opened);
  EXPECT_FALSE(memories->folderLooksEmptied());
  EXPECT_EQ(memories->count("A1"), 1);
  ASSERT_TRUE(memories->remove(item.id));
  EXPECT_FALSE(memories->vault().item(item.id));
  EXPECT_EQ(memories->count("A1"), 0);
}

// Items another device brought arrive in the folder beside an index that lacks them: the
// refresh lets readers and writers in between its batches, can be stopped between them, and
// ends with every item indexed.
TEST_F(MemoriesTest, ARefreshOfManyItemsLetsOthersInBetweenBatchesAndEndsComplete) {
  auto other = Memories::open(memories->vault(), vaultFolder().parent_path() / "other.sqlite");
  ASSERT_TRUE(other);
  for (int i = 0; i < 45; ++i) {
    ASSERT_TRUE((*other)->add("arrived " + std::to_string(i), "A1", MemoryItem::Source::typed, {}, false, std::nullopt,
                              false, std::nullopt, at(1000 + i)));
  }
  std::vector<std::pair<int64_t, int64_t>> seen;
  std::vector<int64_t> countedBetween;
  std::stop_source stop;
  Memories::Refreshing options{.batch = 10, .stop = stop.get_token(), .progress = [&](int64_t done, int64_t total) {
    seen.emplace_back(done, total);
    // Another thread reads and writes while the refresh waits here: it would hang if the lock
    // were still held.
    auto reader = std::async(std::launch::async, [&] {
      const int64_t count = memories->count("A1");
      (void)memories->add("typed meanwhile", "A2", MemoryItem::Source::typed, {}, false, std::nullopt, false,
                          std::nullopt, at(5000));
      return count;
    });
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the lock was held between batches";
    countedBetween.push_back(reader.get());
    if (seen.size() == 2) stop.request_stop();
  }};
  auto partly = memories->refresh(options);
  ASSERT_TRUE(partly);
  EXPECT_EQ(*partly, 20);
  EXPECT_EQ(seen, (std::vector<std::pair<int64_t, int64_t>>{{10, 45}, {20, 45}}));
  EXPECT_EQ(countedBetween, (std::vector<int64_t>{10, 20}));

  seen.clear();
  countedBetween.clear();
  options.stop = {};
  auto rest = memories->refresh(options);
  ASSERT_TRUE(rest);
  EXPECT_EQ(*rest, 25);
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(memories->count("A1"), 45);
  EXPECT_EQ(memories->search("arrived", "A1", 100, false).size(), 45u);
  // What was typed meanwhile is indexed once, not lost nor doubled.
  EXPECT_EQ(memories->count("A2"), 5);
}

TEST_F(MemoriesTest, ADamagedOrMissingIndexIsRebuiltFromTheVault) {
  for (int i = 0; i < 5; ++i) note("item number " + std::to_string(i), "A1", 100 + i);
  auto unreadable = vaultFolder() / "items" / "BROKEN.cwm";
  { std::ofstream(unreadable) << "not sealed"; }
  memories.reset();
  std::filesystem::remove(indexPath());
  reopen();
  EXPECT_EQ(memories->count("A1"), 5);
  memories.reset();
  { std::ofstream(indexPath(), std::ios::trunc) << std::string(4096, 'x'); }
  reopen();
  EXPECT_EQ(memories->count("A1"), 5);
  EXPECT_EQ(memories->search("number", "A1", 10, false).size(), 5u);
}

// Something other than a file where the index or its companion lies (a folder, a pipe) is set
// aside, never over one set aside before, and the index is made again from the vault.
TEST_F(MemoriesTest, AnIndexThatIsNoFileIsSetAsideAndMadeAgain) {
  namespace fs = std::filesystem;
  for (int i = 0; i < 3; ++i) note("item number " + std::to_string(i), "A1", 100 + i);
  struct Case {
    const char* name;
    std::string file;  // what lies in the way: the index or a companion
    bool pipe;
  };
  const std::string index = indexPath().string();
  for (const Case& c : {Case{"folder", index, false}, Case{"pipe", index, true}, Case{"folder again", index, false},
                        Case{"pipe as the log", index + "-wal", true}}) {
    SCOPED_TRACE(c.name);
    memories.reset();
    for (const char* extra : {"", "-wal", "-shm"}) fs::remove(index + extra);
    if (c.pipe) {
      ASSERT_EQ(::mkfifo(c.file.c_str(), 0600), 0);
    } else {
      fs::create_directories(c.file);
      std::ofstream(c.file + "/kept.txt") << c.name;
    }
    reopen();
    ASSERT_TRUE(memories);
    EXPECT_EQ(memories->count("A1"), 3);
    EXPECT_EQ(memories->search("number", "A1", 10, false).size(), 3u);
    EXPECT_TRUE(fs::is_regular_file(index));
  }
  // Each one set aside is still there as it was; the second folder did not go over the first.
  std::ifstream first(index + ".unusable/kept.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(first), {}), "folder");
  EXPECT_TRUE(fs::is_fifo(index + ".unusable-2"));
  std::ifstream second(index + ".unusable-3/kept.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(second), {}), "folder again");
  EXPECT_TRUE(fs::is_fifo(index + "-wal.unusable"));
}

// A pipe where the index lies in a folder that cannot be written: the open says the index is in
// the way (rather than the database's own words), and waits on nothing.
TEST_F(MemoriesTest, AnIndexInTheWayThatCannotBeSetAsideSaysSo) {
  namespace fs = std::filesystem;
  const fs::path disk = indexPath().parent_path().parent_path() / "disk";
  fs::create_directories(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};
  ASSERT_EQ(::mkfifo((disk / "MemoryIndex.sqlite").c_str(), 0600), 0);
  ASSERT_EQ(::mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  auto opened = Memories::open(*MemoryVault::open(vaultFolder(), key), disk / "MemoryIndex.sqlite");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), MemoryError::index(MemoryIndex::notSetAside));
  EXPECT_TRUE(fs::is_fifo(disk / "MemoryIndex.sqlite"));
}

TEST_F(MemoriesTest, ManyThreadsAddSearchAndDeleteWithoutLosingItems) {
  // The hook takes a second lock, as the sync's deletion log does: memory lock, then log lock.
  std::mutex logLock;
  std::vector<std::string> log;
  memories->tellDeletions([&](const std::vector<std::string>& names) {
    std::lock_guard lock(logLock);
    log.insert(log.end(), names.begin(), names.end());
  });
  constexpr int kThreads = 6, kEach = 15;
  std::vector<std::thread> threads;
  std::mutex keptLock;
  std::vector<std::string> kept;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto item = memories->add("thread " + std::to_string(t) + " note " + std::to_string(i), "A1",
                                  MemoryItem::Source::typed, {newFile("f" + std::to_string(i % 3))}, false,
                                  std::nullopt, false, std::nullopt, at(1000 + i));
        ASSERT_TRUE(item);
        (void)memories->search("note", "A1", 5, false);
        (void)memories->recall("thread note", "A1", 5);
        if (i % 2 == 0) {
          ASSERT_TRUE(memories->remove(item->id));
        } else {
          std::lock_guard lock(keptLock);
          kept.push_back(item->id);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(memories->count("A1"), static_cast<int64_t>(kept.size()));
  for (const auto& id : kept) {
    auto item = memories->item(id, "A1");
    ASSERT_TRUE(item) << id;
    EXPECT_TRUE(memories->file(item->files[0].id)) << "a held file was released";
  }
}

// Each sync pass keeps the roster: at 100,000 notes a walk of the whole folder each time
// stalled the window, so keeping touches the index only for the roster, and only when it
// changed.
TEST_F(MemoriesTest, KeepingTheRosterWritesOnlyAChangeAndIndexesOnlyTheRoster) {
  Roster roster{{Roster::Entry{"A1", "One", std::nullopt}}, {}};
  ASSERT_EQ(memories->keep(roster, at(1'700'000'000)), true);
  // An item the index was not told of: only a walk of the folder would find it.
  MemoryItem stray("STRAY", "A1", "stray note", at(1'700'000'001), std::nullopt, MemoryItem::Source::typed);
  ASSERT_TRUE(memories->vault().write(stray));

  EXPECT_EQ(memories->keep(roster, at(1'700'000'002)), false) << "the same roster was written again";
  roster.entries[0].name = "Renamed";
  EXPECT_EQ(memories->keep(roster, at(1'700'000'003)), true);
  EXPECT_EQ(memories->roster(), roster);
  EXPECT_TRUE(memories->search("stray", "A1", 10, false).empty()) << "keeping the roster walked the whole folder";
  (void)memories->refresh();
  EXPECT_EQ(ids(memories->search("stray", "A1", 10, false)), std::vector<std::string>{"STRAY"});
}

TEST_F(MemoriesTest, AnItemThatNoLongerOpensIsToldWithWhatTheIndexHeldOfIt) {
  const MemoryItem door = note("The door code is 1111.");
  const MemoryItem locker = note("The gym locker is number 42.");
  EXPECT_TRUE(memories->unreadable().empty());
  const auto file = vaultFolder() / "items" / (door.id + ".cwm");
  const auto damage = [&] {
    std::string bytes = *memories->vault().sealed("item-" + door.id);
    bytes[bytes.size() / 2] ^= 1;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    touch(file, at(1'800'000'000));
  };
  damage();

  // The index still holds it: told with its words, and the file is left as it is.
  reopen();
  auto told = memories->unreadable();
  ASSERT_EQ(ids(told), std::vector<std::string>{door.id});
  EXPECT_EQ(told[0].text, door.text);
  EXPECT_TRUE(std::filesystem::exists(file));

  // The index is lost too: still told, by its id alone; the other note opens as ever.
  memories.reset();
  std::filesystem::remove(indexPath());
  reopen();
  told = memories->unreadable();
  ASSERT_EQ(ids(told), std::vector<std::string>{door.id});
  EXPECT_EQ(told[0].text, "");
  EXPECT_EQ(ids(memories->list("A1", std::nullopt, 10, false)), std::vector<std::string>{locker.id});

  // Once it opens again (a good copy put back), nothing is told.
  ASSERT_TRUE(memories->vault().write(door));
  ASSERT_TRUE(memories->refresh());
  EXPECT_TRUE(memories->unreadable().empty());
}
