#pragma once
// Errands: work of the connections model that runs on threads of its own (browser
// sign-ins, ticket lookups, the site lookup). Each errand has a stop, requested when the
// model goes and, when given, after a time limit; a finished errand's thread is let go at
// once. When the model goes it waits a bounded time: the threads keep only shared state
// (what they need is held by shared pointers), so one that is slow to notice its stop
// cannot reach a model that has gone.
//
// Thread-safe.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace tovik {

class Errands {
 public:
  using Work = std::function<void(std::stop_token)>;

  Errands();

  // Runs `work` on a thread of its own. Its stop is requested by `stopAll`, after `limit`
  // when one is given, or through the returned source. Does nothing after `stopAll`.
  std::stop_source start(Work work, std::optional<std::chrono::milliseconds> limit = std::nullopt);

  // Calls `step` while holding the errands' lock unless `stopAll` has begun; returns whether
  // it ran. A thread hands results to the model through it, so nothing reaches a model
  // whose `stopAll` has begun.
  bool unlessStopped(const std::function<void()>& step);

  // Requests every stop, then waits until all errands have ended or `wait` has passed.
  void stopAll(std::chrono::milliseconds wait);

  int running() const;

 private:
  struct State {
    mutable std::mutex lock;
    std::condition_variable_any changed;
    // Guarded by lock:
    int running = 0;
    bool stopping = false;
    std::list<std::stop_source> stops;
  };
  const std::shared_ptr<State> m_state;
};

}  // namespace tovik
