#pragma once
// Doubles behind the voice contracts: a speaker whose speech lasts until the test lets it
// end (or it is stopped), a microphone with scripted samples, and a transcriber with a
// scripted answer. Each keeps a log of calls in order.

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "VoiceCore/VoiceContracts.h"

namespace tovik::test {

// Polls until `condition` holds or `limit` passes; true when it held.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return condition();
}

class CallLog {
 public:
  void add(std::string entry) {
    std::lock_guard lock(m_mutex);
    m_entries.push_back(std::move(entry));
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(m_mutex);
    return m_entries;
  }
  bool contains(const std::string& entry) const {
    auto e = entries();
    return std::find(e.begin(), e.end(), entry) != e.end();
  }
  // Position of the first such entry, or -1.
  int indexOf(const std::string& entry) const {
    auto e = entries();
    auto it = std::find(e.begin(), e.end(), entry);
    return it == e.end() ? -1 : static_cast<int>(it - e.begin());
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_entries;
};

class HeldSpeaker : public Speaker {
 public:
  CallLog log;

  bool speak(const std::string& text) override {
    std::unique_lock lock(m_mutex);
    log.add("speak " + text);
    if (m_unheard) return false;
    const int stops = m_stops;
    m_cv.wait(lock, [&] { return m_finished.count(text) || m_stops != stops || m_autoFinish; });
    log.add("spoke " + text);
    return true;
  }
  void stop() override {
    log.add("stop");
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return !m_holdStop; });
    ++m_stops;
    m_cv.notify_all();
    log.add("stopped");
  }
  void prepare(const std::string& text) override {
    log.add("prepare " + text);
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return !m_holdPrepare; });
  }

  // While held, `prepare` does not return (a voice slow to get its audio ready).
  void holdPrepare(bool hold) {
    std::lock_guard lock(m_mutex);
    m_holdPrepare = hold;
    m_cv.notify_all();
  }
  // Lets the speech of `text` end.
  void finish(const std::string& text) {
    std::lock_guard lock(m_mutex);
    m_finished.insert(text);
    m_cv.notify_all();
  }
  // Every speech ends at once from now on.
  void finishAll() {
    std::lock_guard lock(m_mutex);
    m_autoFinish = true;
    m_cv.notify_all();
  }
  // From now on nothing can be spoken: `speak` returns false at once.
  void becomeUnheard() {
    std::lock_guard lock(m_mutex);
    m_unheard = true;
  }
  // While held, `stop` does not return.
  void holdStop(bool hold) {
    std::lock_guard lock(m_mutex);
    m_holdStop = hold;
    m_cv.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::multiset<std::string> m_finished;
  int m_stops = 0;
  bool m_autoFinish = false;
  bool m_holdStop = false;
  bool m_holdPrepare = false;
  bool m_unheard = false;
};

// Implements only the two required calls.
class PlainSpeaker : public Speaker {
 public:
  CallLog log;
  bool speak(const std::string& text) override {
    log.add("speak " + text);
    return true;
  }
  void stop() override { log.add("stop"); }
};

class ScriptedMicrophone : public Microphone {
 public:
  std::vector<float> samples;
  std::optional<VoiceFailure> startFailure;
  std::function<void()> beforeStartReturns;  // runs inside start, before it returns
  CallLog log;
  std::function<void(float)> level;

  std::expected<void, VoiceFailure> start(std::function<void(float)> levelCallback) override {
    log.add("start");
    level = std::move(levelCallback);
    if (beforeStartReturns) beforeStartReturns();
    if (startFailure) return std::unexpected(*startFailure);
    return {};
  }
  std::function<void()> duringStop;  // runs inside stop, before it returns
  std::vector<float> stop() override {
    log.add("stop");
    if (duringStop) std::exchange(duringStop, nullptr)();
    return samples;
  }
  void watchLoss(std::function<void()> callback) override { lost = std::move(callback); }
  std::function<void()> lost;  // what the controller asked to be told of a loss
};

class ScriptedTranscriber : public Transcriber {
 public:
  std::expected<std::string, VoiceFailure> answer = std::string();
  bool hang = false;  // waits until cancelled
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);

  std::expected<void, VoiceFailure> prepare(std::stop_token) override { return {}; }
  std::expected<std::string, VoiceFailure> transcribe(const std::vector<float>&, std::stop_token stop) override {
    if (hang) {
      while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      cancelled->store(true);
      return std::unexpected(VoiceFailure::cancelled());
    }
    return answer;
  }
};

// `count` samples with one peak of `peak`.
inline std::vector<float> recording(size_t count, float peak) {
  std::vector<float> s(count, 0.001f);
  if (!s.empty()) s[s.size() / 2] = peak;
  return s;
}

}  // namespace tovik::test
