#pragma once
// The contracts between the natural speaker and what makes and plays its sound: samples for
// a text (the voice helper's client) and playing samples until heard (the sample player).

#include <expected>
#include <future>
#include <string>
#include <vector>

namespace tovik {

// Why the natural voice gave no samples for a text. The natural speaker speaks that text
// with the system voice instead; only `damaged` is told to the user (by the app shell), as
// it will not pass by itself.
struct HelperError {
  enum class Kind {
    failed,    // the helper answered with a failure; `text` is its message
    missing,   // there is no helper program, or no pipe to it after a start
    timedOut,  // no whole reply within the request's time limit; the helper was stopped
    closed,    // the client was shut down before the request was served
    broken,    // the helper could not be started, or went away twice in a row
    damaged,   // the helper refused the voice's files; `text` is its reason
  };
  Kind kind = Kind::broken;
  std::string text;
  friend bool operator==(const HelperError&, const HelperError&) = default;
};

// 24,000 mono samples a second, exactly as the helper sent them.
using SynthesisResult = std::expected<std::vector<float>, HelperError>;

// Samples for a text. Thread-safe.
class VoiceSynthesizing {
 public:
  virtual ~VoiceSynthesizing() = default;
  // Queues one request and returns at once; the future always gets a value, within the
  // request's time limit once the request before it is done.
  virtual std::future<SynthesisResult> samples(std::string text) = 0;
  // Gets the synthesizer ready before the first request; returns at once, never fails.
  virtual void warmUp() = 0;
};

// Plays 24 kHz mono samples. Thread-safe.
class SamplePlaying {
 public:
  virtual ~SamplePlaying() = default;
  // Plays the samples and returns once they have been heard, or earlier when stopped,
  // replaced by the next `play`, or cut off by a change of the output device. False when
  // there was sound to play and no output could be opened for it or took it in time.
  virtual bool play(std::vector<float> samples) = 0;
  // Silences the sound at once and makes a waiting `play` return.
  virtual void stop() = 0;
};

}  // namespace tovik
