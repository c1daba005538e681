#pragma once
// The threads of this process as /proc lists them: tests of what starts a thread only on
// first use.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>

#include <unistd.h>

namespace tovik::test {

// The ids of this process's threads now.
inline std::set<std::string> threadIDs() {
  std::set<std::string> ids;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
    ids.insert(entry.path().filename().string());
  }
  return ids;
}

// The threads now running that were not among `before`, by name ("name (id)"), joined by
// ", "; empty when there are none.
inline std::string threadsStartedSince(const std::set<std::string>& before) {
  std::string started;
  for (const std::string& id : threadIDs()) {
    if (before.contains(id)) continue;
    std::ifstream comm("/proc/self/task/" + id + "/comm");
    std::string name;
    std::getline(comm, name);
    started += (started.empty() ? "" : ", ") + name + " (" + id + ")";
  }
  return started;
}

// The calling thread's id as /proc names it.
inline std::string currentThreadID() { return std::to_string(::gettid()); }

// The state /proc gives thread `id` of this process ('R', 'S', 'D', ...); 0 once it ended.
inline char threadState(const std::string& id) {
  std::ifstream stat("/proc/self/task/" + id + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // "id (name) S ...": the name may hold spaces and parentheses, the state follows the last ")".
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}

// Waits until thread `id` of this process sleeps in a wait (its state is "S"), at most
// `limit`; false when it ended or never slept. Use it once the thread can block nowhere but
// in the wait under test, to know a waiter waits before waking it.
inline bool waitUntilAsleep(const std::string& id, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    const char state = threadState(id);
    if (state == 0) return false;
    if (state == 'S') return true;
    std::this_thread::yield();
  }
  return false;
}

// Whether every thread not among `others` sleeps in a wait now (or has ended).
inline bool allAsleep(const std::set<std::string>& others) {
  for (const std::string& id : threadIDs()) {
    if (others.contains(id)) continue;
    const char state = threadState(id);
    if (state != 0 && state != 'S') return false;
  }
  return true;
}

// Waits until every thread started since `before` sleeps in a wait, on two looks in a row, at
// most `limit`; threads that end meanwhile count as waiting. Work passed from thread to thread
// whose every stage waits on the next is then backed up as far as it goes, not passing by.
// `meanwhile` runs between looks (the event loop, when the work needs it).
inline bool waitUntilAllAsleep(const std::set<std::string>& before,
                               std::chrono::milliseconds limit = std::chrono::seconds(20),
                               const std::function<void()>& meanwhile = {}) {
  const auto end = std::chrono::steady_clock::now() + limit;
  int still = 0;
  while (std::chrono::steady_clock::now() < end) {
    still = allAsleep(before) ? still + 1 : 0;
    if (still == 2) return true;
    if (meanwhile) meanwhile();
    std::this_thread::yield();
  }
  return false;
}

// Runs `call` on a thread of its own. Gives the future of its result and the thread's id,
// known once the thread is about to make the call (so its start-up is over).
template <class F>
auto callOnThread(F call) {
  std::promise<std::string> id;
  std::future<std::string> known = id.get_future();
  auto result = std::async(std::launch::async, [call = std::move(call), id = std::move(id)]() mutable {
    id.set_value(currentThreadID());
    return call();
  });
  return std::pair{std::move(result), known.get()};
}

}  // namespace tovik::test
