/*
 * Both classes run their jobs on one lazily started thread, with one mutex over the pending work
 * and one condition variable to wake waiters. Adding a job notifies the thread; run() takes one
 * job out and calls it with the lock released. Destruction sets the quit flag, wakes the thread
 * and joins it, so a job already running finishes first.
 */
#include "VoiceCore/SerialWorker.h"

namespace tovik::detail {

SerialWorker::SerialWorker() = default;

SerialWorker::~SerialWorker() {
  {
    std::lock_guard lock(m_mutex);
    m_quit = true;
    m_jobs.clear();
  }
  m_changed.notify_all();
  // Never started: nothing to join. The last post has returned, so m_thread is settled.
  if (m_thread.joinable()) m_thread.join();
}

void SerialWorker::post(std::function<void()> job) {
  {
    std::lock_guard lock(m_mutex);
    if (m_quit) return;
    m_jobs.push_back(std::move(job));
    if (!m_thread.joinable()) {
      // The worker takes the lock before its first job, so the id is known by then.
      m_thread = std::thread([this] { run(); });
      m_workerID = m_thread.get_id();
    }
  }
  m_changed.notify_all();
}

void SerialWorker::drain() {
  std::unique_lock lock(m_mutex);
  // An empty deque is not enough: the last job leaves it before it runs. The worker waits on the
  // same condition variable, so wake-ups use notify_all.
  m_changed.wait(lock, [&] { return m_quit || (m_jobs.empty() && !m_running); });
}

void SerialWorker::run() {
  std::unique_lock lock(m_mutex);
  while (true) {
    m_changed.wait(lock, [&] { return m_quit || !m_jobs.empty(); });
    if (m_quit) return;
    auto job = std::move(m_jobs.front());
    m_jobs.pop_front();
    m_running = true;
    // Released so that the job itself may post more work.
    lock.unlock();
    job();
    lock.lock();
    m_running = false;
    m_changed.notify_all();
  }
}

TimerQueue::TimerQueue() = default;

TimerQueue::~TimerQueue() {
  {
    std::lock_guard lock(m_mutex);
    m_quit = true;
    m_timers.clear();
  }
  m_changed.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

uint64_t TimerQueue::after(Clock::duration delay, std::function<void()> job) {
  uint64_t id;
  {
    std::lock_guard lock(m_mutex);
    id = m_nextID++;
    if (m_quit) return id;
    m_timers.emplace(Clock::now() + delay, std::make_pair(id, std::move(job)));
    if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
  }
  m_changed.notify_all();
  return id;
}

void TimerQueue::cancel(uint64_t id) {
  std::lock_guard lock(m_mutex);
  for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
    if (it->second.first == id) {
      m_timers.erase(it);
      return;
    }
  }
}

void TimerQueue::run() {
  std::unique_lock lock(m_mutex);
  while (!m_quit) {
    if (m_timers.empty()) {
      m_changed.wait(lock);
      continue;
    }
    auto first = m_timers.begin();
    // `due` is a copy, since cancel may erase the entry during the wait. Afterwards the loop looks
    // up the earliest timer again, because a sooner one may have been added.
    if (const auto due = first->first; Clock::now() < due) {
      m_changed.wait_until(lock, due);
      continue;
    }
    auto job = std::move(first->second.second);
    // Removed before unlocking, so a later cancel finds nothing and does not wait for the job.
    m_timers.erase(first);
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace tovik::detail
