#pragma once
// Reminder dates found in what the user kept: a one-time look through kept notes for due
// dates, and the items with a reminder still ahead for the shell's notification planner.
// Main thread unless said otherwise; never fails.

#include <string>
#include <vector>

#include "MemoryKit/MemoryItem.h"

namespace tovik {

class Session;

namespace KeptReminders {

// Gives each kept note without a reminder the one its words name; answers how many got one
// (the session's memoryRevision is raised once when any did).
int remindFromWhatWasKept(Session& session);
// The notes of every assistant whose reminder is later than the session's now, soonest first.
std::vector<MemoryItem> remindersAhead(Session& session);
// The ids of the assistants whose notes are planned, in the settings' order.
std::vector<std::string> plannedAssistants(const Session& session);

}  // namespace KeptReminders
}  // namespace tovik
