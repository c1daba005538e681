// Reminder dates from kept notes, on the session's fake clock in a real time zone.

#include <sys/stat.h>

#include <thread>

#include "MemoryFixture.h"
#include "TovikKit/memory/Reminders.h"

namespace tovik::testing {
namespace {

TEST_F(MemoryTurnTest, KeptNotesGetTheirDueDatesOnceAndOnlyThoseAheadAreListed) {
  Session& s = start();
  EXPECT_EQ(KeptReminders::remindFromWhatWasKept(s), 0);  // memory closed
  openToolsMemory();
  const MemoryItem renews = keep("Membership renews 1 June 2027");
  keep("Nothing dated here");
  const int revision = s.memoryRevision();

  EXPECT_EQ(KeptReminders::remindFromWhatWasKept(s), 1);
  EXPECT_EQ(s.memoryRevision(), revision + 1);
  const auto stored = s.memories()->item(renews.id, s.settings().activeAssistant().id);
  ASSERT_TRUE(stored && stored->remindAt);
  EXPECT_EQ(KeptReminders::remindFromWhatWasKept(s), 0);  // it has one now
  EXPECT_EQ(s.memoryRevision(), revision + 1);

  ASSERT_EQ(KeptReminders::remindersAhead(s).size(), 1u);
  EXPECT_EQ(KeptReminders::remindersAhead(s).front().id, renews.id);
  clock = std::chrono::time_point_cast<std::chrono::system_clock::duration>(*stored->remindAt);
  EXPECT_TRUE(KeptReminders::remindersAhead(s).empty());  // not later than now any more
}

// The planner's reads run where they are sent, never on the calling thread: the first one
// gives kept notes their dates there too, and the revision rises once it is back. Asks during a
// read are one more read after it, which sees the memory as it is then.
TEST_F(MemoryTurnTest, TheRemindersAheadAreReadOffTheMainThreadOneReadAtATime) {
  Session& s = start();
  openToolsMemory();
  const MemoryItem renews = keep("Membership renews 1 June 2027");
  std::vector<std::function<void(std::stop_token)>> sent;
  std::vector<std::vector<MemoryItem>> heard;
  RemindersAhead ahead(
      s, [&](std::function<void(std::stop_token)> work) { sent.push_back(std::move(work)); }, 50,
      [&](std::vector<MemoryItem> items) { heard.push_back(std::move(items)); });
  const auto runSent = [&] {
    ASSERT_EQ(sent.size(), 1u);
    std::thread(std::move(sent.back()), std::stop_token{}).join();
    sent.clear();
  };
  const std::string assistant = s.settings().activeAssistant().id;
  const int revision = s.memoryRevision();

  ahead.read(true);
  EXPECT_TRUE(ahead.reading());
  EXPECT_FALSE(s.memories()->item(renews.id, assistant)->remindAt) << "the look-through ran on the calling thread";
  ahead.read();  // while the first is under way
  ahead.read();
  EXPECT_EQ(sent.size(), 1u);
  runSent();
  ASSERT_TRUE(spinUntil([&] { return !heard.empty(); }));
  EXPECT_TRUE(s.memories()->item(renews.id, assistant)->remindAt);
  EXPECT_EQ(s.memoryRevision(), revision + 1);
  ASSERT_EQ(heard.front().size(), 1u);
  EXPECT_EQ(heard.front().front().id, renews.id);

  // The asks made meanwhile: one read more, seeing the note kept since.
  MemoryItem visit = keep("Nothing dated here");
  visit.remindAt = std::chrono::time_point_cast<std::chrono::microseconds>(clock + std::chrono::hours(1));
  ASSERT_TRUE(s.memories()->update(visit, std::chrono::time_point_cast<std::chrono::microseconds>(clock)));
  runSent();
  ASSERT_TRUE(spinUntil([&] { return heard.size() == 2; }));
  ASSERT_EQ(heard.back().size(), 2u);
  EXPECT_EQ(heard.back().front().id, visit.id);  // soonest first
  EXPECT_FALSE(ahead.reading());
  EXPECT_TRUE(sent.empty());
}

// The once-per-user look-through counts as done only when it went through: one stopped by the
// quit is not, so the next start looks again. A read from the last run lists what fell due
// since then with what lies ahead.
TEST_F(MemoryTurnTest, ALookThroughStoppedByTheQuitIsNotDoneAndAReadFromTheLastRunListsWhatWasMissed) {
  Session& s = start();
  openToolsMemory();
  const MemoryItem renews = keep("Membership renews 1 June 2027");
  std::vector<std::function<void(std::stop_token)>> sent;
  std::vector<std::vector<MemoryItem>> heard;
  RemindersAhead ahead(
      s, [&](std::function<void(std::stop_token)> work) { sent.push_back(std::move(work)); }, 50,
      [&](std::vector<MemoryItem> items) { heard.push_back(std::move(items)); });
  int lookedThrough = 0;
  ahead.onLookedThrough = [&] { ++lookedThrough; };

  ahead.read(true);
  ASSERT_EQ(sent.size(), 1u);
  std::stop_source quit;
  quit.request_stop();
  std::thread(std::move(sent.back()), quit.get_token()).join();
  sent.clear();
  spin();  // the read's thread has ended: whatever it sent back is queued by now
  EXPECT_TRUE(heard.empty());
  EXPECT_EQ(lookedThrough, 0);

  // The next start: the look-through again, to its end.
  RemindersAhead again(
      s, [&](std::function<void(std::stop_token)> work) { sent.push_back(std::move(work)); }, 50,
      [&](std::vector<MemoryItem> items) { heard.push_back(std::move(items)); });
  again.onLookedThrough = [&] { ++lookedThrough; };
  again.read(true);
  std::thread(std::move(sent.back()), std::stop_token{}).join();
  sent.clear();
  ASSERT_TRUE(spinUntil([&] { return !heard.empty(); }));
  EXPECT_EQ(lookedThrough, 1);
  const auto dated = s.memories()->item(renews.id, s.settings().activeAssistant().id);
  ASSERT_TRUE(dated && dated->remindAt);

  // Its reminder has passed since the last run, which was before it.
  const auto remindAt = std::chrono::time_point_cast<std::chrono::system_clock::duration>(*dated->remindAt);
  clock = remindAt + std::chrono::hours(1);
  again.read();
  std::thread(std::move(sent.back()), std::stop_token{}).join();
  sent.clear();
  ASSERT_TRUE(spinUntil([&] { return heard.size() == 2; }));
  EXPECT_TRUE(heard.back().empty()) << "only those ahead of now without a last run";
  again.readFrom(remindAt - std::chrono::hours(1));
  again.read();
  std::thread(std::move(sent.back()), std::stop_token{}).join();
  sent.clear();
  ASSERT_TRUE(spinUntil([&] { return heard.size() == 3; }));
  ASSERT_EQ(heard.back().size(), 1u);
  EXPECT_EQ(heard.back().front().id, renews.id);
  EXPECT_EQ(lookedThrough, 1);
}

}  // namespace
}  // namespace tovik::testing

#include "TovikKit/memory/KeptFiles.h"

namespace tovik::testing {
namespace {

TEST_F(MemoryTurnTest, KeptFilesBecomeOneItemEachAndUnreadableOnesAreSkipped) {
  Session& s = start();
  const auto lease = writeFile("lease.txt", "The lease ends 30 June 2027");
  const auto odd = writeFile("odd.bin", std::string("\x00\xff\x00\xfe", 4));
  EXPECT_EQ(KeptFiles::keep(s, {lease}, "a"), 0);  // memory closed
  openToolsMemory();
  { std::ofstream big(folder / "incoming" / "big.txt"); }
  std::filesystem::resize_file(folder / "incoming" / "big.txt", 20'000'001);
  // A pipe in a chosen file's place is never waited on.
  const auto pipe = folder / "incoming" / "pipe.txt";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const int revision = s.memoryRevision();
  EXPECT_EQ(KeptFiles::keep(s, {lease, odd, folder / "incoming" / "big.txt", folder / "gone.txt", pipe, folder}, "a"),
            1);
  EXPECT_EQ(s.memoryRevision(), revision + 1);
  const auto items = s.memories()->list("a", std::nullopt, 10, false);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].source, MemoryItem::Source::pasted);
  EXPECT_EQ(items[0].files.at(0).name, "lease.txt");
  EXPECT_TRUE(items[0].remindAt.has_value());
}

}  // namespace
}  // namespace tovik::testing
