#pragma once
// Internal helpers of the voice library: a thread that runs posted jobs one after another,
// and a thread that runs jobs at deadlines on the steady clock. Both are thread-safe. Each
// starts its thread with the first job or timer, not when it is made (the voice stack is
// built at launch, before anything is said), and joins it on destruction (jobs not yet
// started are dropped).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace tovik::detail {

class SerialWorker {
 public:
  SerialWorker();
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // Runs `job` after every job posted before it.
  void post(std::function<void()> job);
  // Waits until every job posted so far has finished. Requires: not called from a job.
  void drain();
  // True when called from inside one of this worker's jobs.
  bool onWorkerThread() const { return std::this_thread::get_id() == m_workerID.load(); }

 private:
  void run();

  std::mutex m_mutex;
  std::condition_variable m_changed;
  // Guarded by m_mutex:
  std::deque<std::function<void()>> m_jobs;
  bool m_running = false;
  bool m_quit = false;
  std::thread m_thread;  // started by the first post

  std::atomic<std::thread::id> m_workerID;  // set with m_thread
};

class TimerQueue {
 public:
  using Clock = std::chrono::steady_clock;

  TimerQueue();
  ~TimerQueue();
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  // Runs `job` on the timer thread once `delay` has passed; returns an id for `cancel`.
  uint64_t after(Clock::duration delay, std::function<void()> job);
  // Drops a timer that has not fired yet; does nothing for one that has.
  void cancel(uint64_t id);

 private:
  void run();

  std::mutex m_mutex;
  std::condition_variable m_changed;
  // Guarded by m_mutex:
  std::multimap<Clock::time_point, std::pair<uint64_t, std::function<void()>>> m_timers;
  uint64_t m_nextID = 1;
  bool m_quit = false;
  std::thread m_thread;  // started by the first timer
};

}  // namespace tovik::detail
