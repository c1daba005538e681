#pragma once
// Cooperative cancellation helpers on std::stop_token.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace tovik {

// Sleeps for `duration` on the steady clock, or until `stop` is requested.
// Returns false when it ended early because of the stop request.
inline bool sleepFor(std::chrono::steady_clock::duration duration, std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  auto deadline = std::chrono::steady_clock::now() + duration;
  return !cv.wait_until(lock, stop, deadline, [] { return false; }) && !stop.stop_requested();
}

}  // namespace tovik
