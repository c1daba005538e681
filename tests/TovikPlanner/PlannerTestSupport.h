#pragma once
// Shared helpers of the planner tests: wall-clock times in a real zone, events, and manual
// executors that let a test decide when background work and main-thread posts run.

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include "TovikKit/planner/Agenda.h"
#include "TovikKit/planner/AgendaWatcher.h"

namespace tovik::testing {

inline const Agenda::Format kBerlin{"Europe/Berlin", "en_GB"};

// The instant of a wall-clock time in a zone; `fold` picks the second 02:30 of a night when
// clocks go back.
inline Instant wall(int year, int month, int day, int hour, int minute, int second = 0,
                    const std::string& zone = "Europe/Berlin", bool later = false) {
  UErrorCode status = U_ZERO_ERROR;
  icu::GregorianCalendar calendar(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)), status);
  calendar.clear();
  if (later) calendar.setRepeatedWallTimeOption(UCAL_WALLTIME_LAST);
  calendar.set(year, month - 1, day, hour, minute, second);
  UDate ms = calendar.getTime(status);
  return Instant(std::chrono::duration_cast<Instant::duration>(std::chrono::milliseconds(static_cast<int64_t>(ms))));
}

inline AgendaEvent timed(std::string id, std::string title, Instant start, Instant end, std::string place = {},
                         std::string notes = {}, std::string link = {}) {
  return AgendaEvent{std::move(id), std::move(title), start, end, false, std::move(place), std::move(notes),
                     std::move(link), "Personal"};
}

inline AgendaEvent allDay(std::string id, std::string title, int y, int m, int d, int days = 1,
                          const Agenda::Format& format = kBerlin) {
  Instant start = Agenda::startOfDate(y, m, d, format);
  return AgendaEvent{std::move(id), std::move(title), start, Agenda::addDays(start, days, format), true, {}, {}, {},
                     "Personal"};
}

// Jobs wait until the test runs them.
class ManualExecutors {
 public:
  Executors executors() {
    return {[q = m_background](std::function<void()> job) { q->push_back(std::move(job)); },
            [q = m_main](std::function<void()> job) { q->push_back(std::move(job)); }};
  }
  // Runs every queued job, background then main, until both queues are empty.
  void drain() {
    while (!m_background->empty() || !m_main->empty()) {
      runBackground();
      runMain();
    }
  }
  // Runs background job `i` (in the order queued) alone.
  void runBackgroundAt(size_t i) {
    auto job = std::move((*m_background)[i]);
    m_background->erase(m_background->begin() + static_cast<long>(i));
    job();
  }
  void runBackground() {
    while (!m_background->empty()) runBackgroundAt(0);
  }
  void runMain() {
    while (!m_main->empty()) {
      auto job = std::move(m_main->front());
      m_main->pop_front();
      job();
    }
  }
  size_t backgroundCount() const { return m_background->size(); }

 private:
  std::shared_ptr<std::deque<std::function<void()>>> m_background = std::make_shared<std::deque<std::function<void()>>>();
  std::shared_ptr<std::deque<std::function<void()>>> m_main = std::make_shared<std::deque<std::function<void()>>>();
};

}  // namespace tovik::testing
