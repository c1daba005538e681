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
