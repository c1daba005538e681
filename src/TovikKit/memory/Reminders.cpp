/*
 * Finds due dates in kept notes and reads the reminders still ahead without blocking the main
 * thread. A read copies what it needs from the session on the main thread, does the look-through
 * and the query through the off-main runner, then posts the result back, where the revision is
 * raised and the callback gets the items. The flags of a read are touched on the main thread only,
 * so they need no lock. Asks made during a read fold into one follow-up read.
 */
#include "TovikKit/memory/Reminders.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <utility>

#include "Intake/DueDates.h"
#include "TovikKit/session/AppPost.h"
#include "TovikKit/session/Session.h"

namespace tovik::KeptReminders {

namespace {

// The most items listed for one assistant; remindersAhead multiplies it, so three assistants give
// a limit of 30,000.
constexpr int64_t kListed = 10'000;

MemoryDate memoryDate(std::chrono::system_clock::time_point time) {
  return std::chrono::time_point_cast<std::chrono::microseconds>(time);
}

}  // namespace

int remindFromWhatWasKept(Memories& memories, const std::vector<std::string>& assistants,
                          std::chrono::system_clock::time_point now, const std::string& timeZone,
                          std::stop_token stop) {
  using Source = MemoryItem::Source;
  int count = 0;
  for (const std::string& assistant : assistants) {
    for (MemoryItem item : memories.list(assistant, std::nullopt, kListed, false)) {
      // Asked before each item, so a stop keeps the reminders already stored and the count covers
      // just those.
      if (stop.stop_requested()) return count;
      const bool kept = item.source == Source::typed || item.source == Source::spoken || item.source == Source::pasted ||
                        item.source == Source::chat;
      // An item that already has a reminder is passed over, so a second run neither moves its date
      // nor counts it again.
      if (item.remindAt || !kept) continue;
      // The note's own text comes first, then the text of each file, so a date found only in an
      // attachment counts too.
      std::vector<std::string> lines{item.text};
      for (const MemoryItem::File& file : item.files) lines.push_back(file.text);
      const auto due = DueDates::find(lines, item.label, now, timeZone);
      if (!due) continue;
      // The item is the loop's own copy: nothing is stored until update accepts it, and only an
      // accepted one is counted.
      item.remindAt = memoryDate(due->remindAt);
      if (memories.update(item, memoryDate(now))) ++count;
    }
  }
  return count;
}

int remindFromWhatWasKept(Session& session) {
  const std::shared_ptr<Memories> memories = session.memories();
  if (!memories) return 0;
  const int count = remindFromWhatWasKept(*memories, plannedAssistants(session), session.now(), session.timeZone());
  if (count > 0) session.raiseMemoryRevision();
  return count;
}

std::vector<MemoryItem> remindersAhead(Session& session) {
  const std::shared_ptr<Memories> memories = session.memories();
  if (!memories) return {};
  const std::vector<std::string> assistants = plannedAssistants(session);
  return memories->ahead(memoryDate(session.now()), assistants, kListed * static_cast<int64_t>(assistants.size()));
}

std::vector<std::string> plannedAssistants(const Session& session) {
  std::vector<std::string> ids;
  for (const AssistantEntry& assistant : session.settings().assistants) ids.push_back(assistant.id);
  return ids;
}

}  // namespace tovik::KeptReminders

namespace tovik {

RemindersAhead::RemindersAhead(Session& session, OffMain offMain, int64_t limit,
                               std::function<void(std::vector<MemoryItem>)> use)
    : m_session(session), m_offMain(std::move(offMain)), m_limit(limit), m_use(std::move(use)) {}

void RemindersAhead::read(bool lookThrough) {
  if (m_reading) {
    m_again = true;
    // Or-ed, so a plain ask after one with a look-through does not lose the look-through.
    m_lookThroughAgain = m_lookThroughAgain || lookThrough;
    return;
  }
  const std::shared_ptr<Memories> memories = m_session.memories();
  if (!memories) return;
  m_reading = true;
  // Taken once: this read uses the start set by readFrom, and later reads start from now again.
  const std::optional<std::chrono::system_clock::time_point> since = std::exchange(m_since, std::nullopt);
  struct Read {
    int dated = 0;
    bool lookedThrough = false;
    std::vector<MemoryItem> ahead;
  };
  auto back = [this, alive = std::weak_ptr<bool>(m_alive), context = QPointer<Session>(&m_session)](Read read) {
    // Checked before any member is touched, since this object or the session may have gone while
    // the read ran.
    if (alive.expired() || !context) return;
    m_reading = false;
    // The dates given raise the revision, which asks for a read of its own.
    if (read.dated > 0) m_session.raiseMemoryRevision();
    if (read.lookedThrough && onLookedThrough) onLookedThrough();
    if (m_use) m_use(std::move(read.ahead));
    if (std::exchange(m_again, false)) this->read(std::exchange(m_lookThroughAgain, false));
  };
  // The session's values are captured here, so the work itself never touches the session. A start
  // later than now counts as now.
  m_offMain([memories, assistants = KeptReminders::plannedAssistants(m_session),
             now = m_session.now(), zone = m_session.timeZone(), limit = m_limit, lookThrough,
             from = std::min(since.value_or(m_session.now()), m_session.now()),
             back = std::move(back)](std::stop_token stop) mutable {
    Read read;
    if (lookThrough) {
      read.dated = KeptReminders::remindFromWhatWasKept(*memories, assistants, now, zone, stop);
      read.lookedThrough = !stop.stop_requested();
    }
    // Those missed since `from` are listed first (soonest first), so the limit leaves room for them.
    const int64_t listed = from < now ? limit * 2 : limit;
    // With a limit of 50 and a start before now, up to 100 items are asked for.
    read.ahead = memories->ahead(std::chrono::time_point_cast<std::chrono::microseconds>(from), assistants, listed);
    if (stop.stop_requested()) return;
    appPost([back = std::move(back), read = std::move(read)]() mutable { back(std::move(read)); });
  });
}

}  // namespace tovik
