#pragma once
// Reminder dates found in what the user kept: a one-time look through kept notes for due
// dates, and the items with a reminder still ahead for the shell's notification planner.
// Main thread; never fails.

#include <vector>

#include "MemoryKit/MemoryItem.h"

namespace tovik {

class Session;

namespace KeptReminders {

// Gives each kept note without a reminder the one its words name; answers how many got one
// (the session's memoryRevision is raised once when any did).
int remindFromWhatWasKept(Session& session);
// The notes of every assistant whose reminder is later than the session's now.
std::vector<MemoryItem> remindersAhead(Session& session);

}  // namespace KeptReminders
}  // namespace tovik
