#pragma once
// Speaks texts, one at a time and in the order queued, over one Speaker. Each text is
// offered to the speaker for preparation the moment it is queued. `stop` drops what waits
// and silences what is being said; speech queued after a stop never starts before that
// stop's silencing has finished.
//
// Thread-safe. The speaker's `speak` runs on a worker thread of the queue, its `stop` on a
// silencing thread, its `prepare` on the thread that calls `enqueue` (so it must return
// promptly). `onActiveChange` is called with true and false alternately, in order, on the
// thread that caused the change; the queue holds none of its locks but an ordering lock
// then, so the callback may call back into the queue.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "VoiceCore/VoiceContracts.h"

namespace tovik {

class SpeechQueue {
 public:
  // How long going away waits for a `speak` or a silencing that does not return.
  static constexpr std::chrono::milliseconds kQuitPatience{1000};
  // Text waiting to be said is held to about an hour of speech: a reply that floods is
  // heard up to there, and what comes after it is not kept.
  static constexpr size_t kWaitingLimit = 64 * 1024;

  explicit SpeechQueue(std::shared_ptr<Speaker> speaker);
  // Stops, then waits for the queue's threads (a running `speak` must return after the
  // speaker's `stop`), at most `kQuitPatience`: threads still blocked in the speaker then
  // run on by themselves, holding the speaker until they end.
  ~SpeechQueue();
  SpeechQueue(const SpeechQueue&) = delete;
  SpeechQueue& operator=(const SpeechQueue&) = delete;

  // Requires: set before the first `enqueue`.
  void setOnActiveChange(std::function<void(bool)> callback);
  // Called on the worker's thread when the speaker could not speak a text (nothing to speak
  // with); the queue goes on unless the callback stops it. Requires: set before the first
  // `enqueue`.
  void setOnUnheard(std::function<void()> callback);
  bool isActive() const;

  // Queues one text, trimmed of white space; an empty text is never queued. With `stopsSeen`,
  // the text is dropped when a stop came after `stops()` gave that count.
  void enqueue(std::string_view text, std::optional<uint64_t> stopsSeen = std::nullopt);
  uint64_t stops() const;
  // Drops everything queued and silences what is being said.
  void stop();

  // Waits until no worker and no silencing runs (shut-down and tests).
  void waitUntilQuiet();

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

}  // namespace tovik
