#include "VoiceCore/SpeechQueue.h"

#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "AssistantCore/Text.h"

namespace tovik {

struct SpeechQueue::State : std::enable_shared_from_this<SpeechQueue::State> {
  explicit State(std::shared_ptr<Speaker> s) : speaker(std::move(s)) {}

  const std::shared_ptr<Speaker> speaker;
  std::function<void(bool)> onActiveChange = [](bool) {};
  std::function<void()> onUnheard = [] {};

  // Taken around every activity change and its callback, so callbacks come in the order of
  // the changes. Recursive: a callback may call back into the queue.
  std::recursive_mutex ordering;

  mutable std::mutex mutex;
  std::condition_variable quiet;
  // Guarded by mutex:
  bool isActive = false;
  std::deque<std::string> pending;
  size_t pendingBytes = 0;
  bool hasWorker = false;
  uint64_t generation = 0;
  std::shared_future<void> silencing;  // invalid when nothing is being silenced
  struct Thread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Thread> threads;
  int running = 0;  // workers and silencers not yet finished

  // Starts a thread and keeps it for joining; joins finished ones. The thread holds the state,
  // so one left running at the end still has it. Requires: mutex held.
  void spawn(std::function<void()> body) {
    for (auto it = threads.begin(); it != threads.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = threads.erase(it);
      } else {
        ++it;
      }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    ++running;
    threads.push_back({std::thread([self = shared_from_this(), this, body = std::move(body), done] {
                         body();
                         std::lock_guard lock(mutex);
                         --running;
                         done->store(true);
                         quiet.notify_all();
                       }),
                       done});
  }

  void work(uint64_t g, std::shared_future<void> waitFor) {
    if (waitFor.valid()) waitFor.wait();
    while (true) {
      std::string text;
      {
        std::unique_lock order(ordering);
        std::unique_lock lock(mutex);
        if (generation != g) return;
        if (pending.empty()) {
          hasWorker = false;
          const bool wasActive = isActive;
          isActive = false;
          lock.unlock();
          if (wasActive) onActiveChange(false);
          return;
        }
        text = std::move(pending.front());
        pending.pop_front();
        pendingBytes -= text.size();
      }
      if (speaker->speak(text)) continue;
      // Under the ordering lock, as the activity changes: once a stop (the owner going away
      // among them) has raised the generation, the owner is not called.
      std::unique_lock order(ordering);
      bool current;
      {
        std::lock_guard lock(mutex);
        current = generation == g;
      }
      if (current) onUnheard();
    }
  }
};

SpeechQueue::SpeechQueue(std::shared_ptr<Speaker> speaker) : m_state(std::make_shared<State>(std::move(speaker))) {}

SpeechQueue::~SpeechQueue() {
  stop();
  std::vector<State::Thread> threads;
  {
    std::unique_lock lock(m_state->mutex);
    m_state->quiet.wait_for(lock, kQuitPatience, [&] { return m_state->running == 0; });
    threads.swap(m_state->threads);
  }
  for (auto& t : threads) {
    if (t.done->load()) {
      t.thread.join();
    } else {
      // Blocked in a speaker that does not answer (a hung speech server): quitting goes on.
      t.thread.detach();
    }
  }
}

void SpeechQueue::setOnActiveChange(std::function<void(bool)> callback) {
  std::lock_guard order(m_state->ordering);
  m_state->onActiveChange = std::move(callback);
}

void SpeechQueue::setOnUnheard(std::function<void()> callback) {
  std::lock_guard lock(m_state->mutex);
  m_state->onUnheard = std::move(callback);
}

bool SpeechQueue::isActive() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->isActive;
}

uint64_t SpeechQueue::stops() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->generation;
}

void SpeechQueue::enqueue(std::string_view raw, std::optional<uint64_t> stopsSeen) {
  std::string text = text::trimWhitespace(raw);
  if (text.empty()) return;
  State& s = *m_state;
  {
    std::lock_guard lock(s.mutex);
    if (stopsSeen && *stopsSeen != s.generation) return;
    if (s.pendingBytes + text.size() > kWaitingLimit) return;
  }
  // Offered for preparation before it can reach a worker, so it is never spoken unprepared.
  s.speaker->prepare(text);
  std::lock_guard order(s.ordering);
  bool becameActive = false;
  {
    std::lock_guard lock(s.mutex);
    if (stopsSeen && *stopsSeen != s.generation) return;
    if (s.pendingBytes + text.size() > kWaitingLimit) return;
    s.pendingBytes += text.size();
    s.pending.push_back(text);
    if (s.hasWorker) return;
    if (!s.isActive) {
      s.isActive = true;
      becameActive = true;
    }
    s.hasWorker = true;
    const uint64_t g = s.generation;
    auto waitFor = s.silencing;
    s.spawn([&s, g, waitFor] { s.work(g, waitFor); });
  }
  if (becameActive) s.onActiveChange(true);
}

void SpeechQueue::stop() {
  State& s = *m_state;
  std::lock_guard order(s.ordering);
  bool becameInactive = false;
  {
    std::lock_guard lock(s.mutex);
    ++s.generation;
    s.pending.clear();
    s.pendingBytes = 0;
    if (!s.hasWorker) return;
    s.hasWorker = false;
    if (s.isActive) {
      s.isActive = false;
      becameInactive = true;
    }
    auto previous = s.silencing;
    auto promise = std::make_shared<std::promise<void>>();
    s.silencing = promise->get_future().share();
    s.spawn([&s, previous, promise] {
      if (previous.valid()) previous.wait();
      s.speaker->stop();
      promise->set_value();
    });
  }
  if (becameInactive) s.onActiveChange(false);
}

void SpeechQueue::waitUntilQuiet() {
  std::unique_lock lock(m_state->mutex);
  m_state->quiet.wait(lock, [&] { return m_state->running == 0; });
}

}  // namespace tovik
