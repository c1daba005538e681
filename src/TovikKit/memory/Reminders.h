#pragma once
// Reminder dates found in what the user kept: a one-time look through kept notes for due
// dates, and the items with a reminder still ahead for the shell's notification planner.
// Main thread unless said otherwise; never fails.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "MemoryKit/MemoryItem.h"

namespace tovik {

class Memories;
class Session;

namespace KeptReminders {

// Gives each kept note without a reminder the one its words name; answers how many got one
// (the session's memoryRevision is raised once when any did).
int remindFromWhatWasKept(Session& session);
// The same on any thread, without raising the revision; stops early once `stop` is asked.
int remindFromWhatWasKept(Memories& memories, const std::vector<std::string>& assistants,
                          std::chrono::system_clock::time_point now, const std::string& timeZone,
                          std::stop_token stop = {});
// The notes of every assistant whose reminder is later than the session's now, soonest first.
std::vector<MemoryItem> remindersAhead(Session& session);
// The ids of the assistants whose notes are planned, in the settings' order.
std::vector<std::string> plannedAssistants(const Session& session);

}  // namespace KeptReminders

// RemindersAhead: reads the items with a reminder ahead for the planner off the main thread,
// each time it is asked (after every memory change): one read at a time, and an ask during a
// read reads once more after it, so the newest memory is what is planned. The index's reminder
// column answers, never a listing. The first read may first look through what was kept for
// dates (the one-time look-through); the revision is raised on the main thread when it gave any.
//
// Main thread only; the reads run through `offMain`.
class RemindersAhead {
 public:
  using OffMain = std::function<void(std::function<void(std::stop_token)>)>;
  // `use` hears each read on the main thread; `limit`: the most items read (the planner keeps no
  // more). The session must outlive this object; what is read for a gone one is dropped.
  RemindersAhead(Session& session, OffMain offMain, int64_t limit, std::function<void(std::vector<MemoryItem>)> use);

  // Reads now, or after the read under way. `lookThrough`: look through what was kept first.
  void read(bool lookThrough = false);
  bool reading() const { return m_reading; }
  // The next read lists the items reminded after `since` rather than after now (the
  // reminders missed since the app last ran come with those ahead).
  void readFrom(std::chrono::system_clock::time_point since) { m_since = since; }

  // Told on the main thread when a look-through went through to its end (not one stopped by
  // the quit), so its once-per-user mark is set only then.
  std::function<void()> onLookedThrough;

 private:
  Session& m_session;
  const OffMain m_offMain;
  const int64_t m_limit;
  const std::function<void(std::vector<MemoryItem>)> m_use;
  bool m_reading = false;
  bool m_again = false;
  bool m_lookThroughAgain = false;
  std::optional<std::chrono::system_clock::time_point> m_since;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace tovik
