#pragma once
// The three engine contracts the voice controller and its speech queue work through. The
// app's engines implement them; tests put doubles behind them. Every call may block: the
// controller calls them from its own worker threads, never while holding a lock.

#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "VoiceCore/VoiceTypes.h"

namespace tovik {

// Records mono samples while the talk key is held. Implementations are thread-safe.
class Microphone {
 public:
  virtual ~Microphone() = default;
  // Starts recording and returns once it runs. `level` takes the current input level and
  // may be called from any thread, as often as the engine likes, until `stop`.
  // Errors: `microphoneDenied`, `noMicrophone`, or any other failure.
  [[nodiscard]] virtual std::expected<void, VoiceFailure> start(std::function<void(float)> level) = 0;
  // Ends recording and returns everything recorded since `start` (16,000 samples a second
  // for the app's microphone). Requires: a successful `start`.
  virtual std::vector<float> stop() = 0;
  // From now on calls `lost` (from any thread) whenever the input of a running recording
  // goes away; that recording has then ended, and what it held is dropped. The default
  // never calls it.
  virtual void watchLoss(std::function<void()> lost) { (void)lost; }
};

// Turns one recording into text. Made fresh for every recording; used from a worker thread.
class Transcriber {
 public:
  virtual ~Transcriber() = default;
  // Makes the engine ready (permission, model loading); cheap when it already is.
  // Should return promptly once `stop` is requested.
  [[nodiscard]] virtual std::expected<void, VoiceFailure> prepare(std::stop_token stop) = 0;
  // The recognised text of the samples (may be empty or only bracketed tags).
  [[nodiscard]] virtual std::expected<std::string, VoiceFailure> transcribe(const std::vector<float>& samples,
                                                                          std::stop_token stop) = 0;
};

// Speaks text. Thread-safe: `stop` arrives from another thread while `speak` runs.
class Speaker {
 public:
  virtual ~Speaker() = default;
  // Speaks one piece of text; returns when it has been heard, or as soon as `stop` has
  // silenced it. False when nothing could speak it: no speech service or sound output
  // answered.
  virtual bool speak(const std::string& text) = 0;
  // Silences everything said or about to be said, and makes a running `speak` return.
  virtual void stop() = 0;
  // Tells the speaker this text will be spoken soon, so it can get the audio ready. The
  // default does nothing.
  virtual void prepare(const std::string& text) { (void)text; }
};

}  // namespace tovik
