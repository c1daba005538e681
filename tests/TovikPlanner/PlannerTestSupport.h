#pragma once
// Shared helpers of the planner tests: wall-clock times in a real zone, events, and manual
// executors that let a test decide when background work and main-thread posts run.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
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

// Jobs wait until the test runs them. Jobs may be posted from any thread (the calendar
// store's watch posts from its own).
class ManualExecutors {
 public:
  ManualExecutors() = default;
  ManualExecutors(const ManualExecutors&) = delete;
  ManualExecutors& operator=(const ManualExecutors&) = delete;
  // Jobs never run are dropped, as a pool drops them at exit: each holds the executors it
  // posts its result through, and so the queues that hold it.
  ~ManualExecutors() {
    std::deque<std::function<void()>> background, main;
    {
      std::lock_guard lock(m_queues->mutex);
      background.swap(m_queues->background);
      main.swap(m_queues->main);
    }
  }

  Executors executors() {
    return {[q = m_queues](std::function<void()> job) { q->post(q->background, std::move(job)); },
            [q = m_queues](std::function<void()> job) { q->post(q->main, std::move(job)); }};
  }
  // Runs every queued job, background then main, until both queues are empty.
  void drain() {
    while (backgroundCount() > 0 || mainCount() > 0) {
      runBackground();
      runMain();
    }
  }
  // Drains, then waits for posted jobs and drains again, until `done` holds or `limit`
  // passes; whether it held.
  bool drainUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      drain();
      if (done()) return true;
      std::unique_lock lock(m_queues->mutex);
      if (!m_queues->posted.wait_until(lock, deadline, [&] { return !m_queues->main.empty() || !m_queues->background.empty(); })) {
        return false;
      }
    }
  }
  // Runs background job `i` (in the order queued) alone.
  void runBackgroundAt(size_t i) {
    std::function<void()> job;
    {
      std::lock_guard lock(m_queues->mutex);
      job = std::move(m_queues->background[i]);
      m_queues->background.erase(m_queues->background.begin() + static_cast<long>(i));
    }
    job();
  }
  void runBackground() {
    while (backgroundCount() > 0) runBackgroundAt(0);
  }
  void runMain() {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(m_queues->mutex);
        if (m_queues->main.empty()) return;
        job = std::move(m_queues->main.front());
        m_queues->main.pop_front();
      }
      job();
    }
  }
  size_t backgroundCount() const {
    std::lock_guard lock(m_queues->mutex);
    return m_queues->background.size();
  }
  size_t mainCount() const {
    std::lock_guard lock(m_queues->mutex);
    return m_queues->main.size();
  }

 private:
  struct Queues {
    void post(std::deque<std::function<void()>>& queue, std::function<void()> job) {
      std::lock_guard lock(mutex);
      queue.push_back(std::move(job));
      posted.notify_all();
    }
    std::mutex mutex;
    std::condition_variable posted;
    // Guarded by mutex:
    std::deque<std::function<void()>> background;
    std::deque<std::function<void()>> main;
  };
  std::shared_ptr<Queues> m_queues = std::make_shared<Queues>();
};

}  // namespace tovik::testing
