#include "TovikKit/transcript/PathChecks.h"

#include <sys/stat.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace tovik {

namespace {

bool onDisk(const std::string& path) {
  struct stat st{};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// An idle asker goes after this long, so nothing of ours stays around while idle.
constexpr std::chrono::seconds kIdleAsker{30};

}  // namespace

struct PathChecks::State {
  struct Answer {
    bool exists = false;
    Clock::time_point at;
  };

  std::function<Clock::time_point()> now;
  std::function<bool(const std::string&)> ask;

  std::mutex mutex;
  std::condition_variable answered;
  std::condition_variable work;
  std::unordered_map<std::string, Answer> answers;
  // Paths asked and not yet answered, with when they were put to the disk (steady clock).
  std::unordered_map<std::string, Clock::time_point> asking;
  std::deque<std::string> queue;
  int askers = 0;
  int idle = 0;
  // The checks are gone: idle askers leave at once.
  bool closed = false;

  Clock::time_point time() const { return now ? now() : Clock::now(); }

  // Whether a check put to the disk has waited longer than a caller would.
  bool late(Clock::time_point at) const {
    for (const auto& [path, since] : asking)
      if (at - since > kWait) return true;
    return false;
  }

  static void serve(const std::shared_ptr<State>& s) {
    std::unique_lock lock(s->mutex);
    for (;;) {
      ++s->idle;
      const bool work = s->work.wait_for(lock, kIdleAsker, [&] { return !s->queue.empty() || s->closed; }) &&
                        !s->queue.empty();
      --s->idle;
      if (!work) break;
      std::string path = std::move(s->queue.front());
      s->queue.pop_front();
      lock.unlock();
      const bool found = s->ask ? s->ask(path) : onDisk(path);
      lock.lock();
      if (s->answers.size() > kMaxAnswers) s->answers.clear();
      s->answers[path] = Answer{found, s->time()};
      s->asking.erase(path);
      s->answered.notify_all();
    }
    --s->askers;
  }
};

PathChecks::PathChecks() : PathChecks(Options{}) {}

PathChecks::PathChecks(Options options) : m_state(std::make_shared<State>()) {
  m_state->now = std::move(options.now);
  m_state->ask = std::move(options.ask);
}

PathChecks::~PathChecks() {
  std::lock_guard lock(m_state->mutex);
  m_state->closed = true;
  m_state->work.notify_all();
}

PathChecks& PathChecks::shared() {
  static PathChecks instance;
  return instance;
}

bool PathChecks::exists(const std::string& path) {
  const std::shared_ptr<State>& s = m_state;
  const auto now = s->time();
  std::unique_lock lock(s->mutex);
  std::optional<bool> before;
  if (auto it = s->answers.find(path); it != s->answers.end()) {
    if (now - it->second.at < keepFor) return it->second.exists;
    before = it->second.exists;
  }
  const auto started = Clock::now();
  // While a check is stuck, callers take what they knew and don't wait on the disk at all.
  const bool stuck = s->late(started);
  if (!s->asking.contains(path) && s->asking.size() < kMaxAnswers) {
    s->asking.emplace(path, started);
    s->queue.push_back(path);
    s->work.notify_one();
    // Idle askers woken but not yet running don't count twice: one more when the queue outgrows them.
    if (s->idle < static_cast<int>(s->queue.size()) && s->askers < kMaxAskers) {
      try {
        std::thread([s] { State::serve(s); }).detach();
        ++s->askers;
      } catch (const std::system_error&) {
        // No thread to be had: the queue waits for an asker that frees up.
      }
    }
  }
  if (stuck) return before.value_or(false);
  s->answered.wait_for(lock, kWait, [&] { return !s->asking.contains(path); });
  if (!s->asking.contains(path)) {
    if (auto it = s->answers.find(path); it != s->answers.end()) return it->second.exists;
  }
  return before.value_or(false);
}

}  // namespace tovik
