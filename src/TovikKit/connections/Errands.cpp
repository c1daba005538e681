#include "TovikKit/connections/Errands.h"

#include <thread>

namespace tovik {

Errands::Errands() : m_state(std::make_shared<State>()) {}

std::stop_source Errands::start(Work work, std::optional<std::chrono::milliseconds> limit) {
  const std::shared_ptr<State> state = m_state;
  std::list<std::stop_source>::iterator mine;
  {
    std::lock_guard guard(state->lock);
    if (state->stopping) {
      std::stop_source stopped;
      stopped.request_stop();
      return stopped;
    }
    mine = state->stops.emplace(state->stops.end());
    ++state->running;
  }
  const std::stop_source source = *mine;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (limit) deadline = std::chrono::steady_clock::now() + *limit;
  std::thread([state, mine, source, deadline, work = std::move(work)]() mutable {
    // The watch requests the stop when the time is up; it ends as soon as the stop is
    // requested or the errand is done. A finished errand's stop stays unrequested, so a
    // stop seen later is the caller's own.
    std::thread watch;
    auto finished = std::make_shared<bool>(false);  // guarded by state->lock
    if (deadline) {
      watch = std::thread([state, source, deadline, finished]() mutable {
        std::unique_lock guard(state->lock);
        const bool ended = state->changed.wait_until(guard, source.get_token(), *deadline, [&] { return *finished; });
        guard.unlock();
        if (!ended) source.request_stop();
      });
    }
    work(source.get_token());
    if (watch.joinable()) {
      {
        std::lock_guard guard(state->lock);
        *finished = true;
      }
      state->changed.notify_all();
      watch.join();
    }
    std::lock_guard guard(state->lock);
    state->stops.erase(mine);
    --state->running;
    state->changed.notify_all();
  }).detach();
  return source;
}

bool Errands::unlessStopped(const std::function<void()>& step) {
  std::lock_guard guard(m_state->lock);
  if (m_state->stopping) return false;
  step();
  return true;
}

void Errands::stopAll(std::chrono::milliseconds wait) {
  std::unique_lock guard(m_state->lock);
  m_state->stopping = true;
  for (std::stop_source& stop : m_state->stops) stop.request_stop();
  m_state->changed.wait_for(guard, wait, [this] { return m_state->running == 0; });
}

int Errands::running() const {
  std::lock_guard guard(m_state->lock);
  return m_state->running;
}

}  // namespace tovik
