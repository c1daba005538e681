// Reminder dates from kept notes, on the session's fake clock in a real time zone.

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
  const int revision = s.memoryRevision();
  EXPECT_EQ(KeptFiles::keep(s, {lease, odd, folder / "incoming" / "big.txt", folder / "gone.txt"}, "a"), 1);
  EXPECT_EQ(s.memoryRevision(), revision + 1);
  const auto items = s.memories()->list("a", std::nullopt, 10, false);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].source, MemoryItem::Source::pasted);
  EXPECT_EQ(items[0].files.at(0).name, "lease.txt");
  EXPECT_TRUE(items[0].remindAt.has_value());
}

}  // namespace
}  // namespace tovik::testing
