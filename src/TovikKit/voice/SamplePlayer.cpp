#include "TovikKit/voice/SamplePlayer.h"

#include <QTimer>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "TovikKit/voice/AudioThread.h"

namespace tovik {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long the first opening (the module, Qt Multimedia and the sound server) is waited for.
constexpr std::chrono::milliseconds kOpenPatience{5'000};
// How long an open output may take none of the queued samples before it counts as hung. The
// output pulls a fifth of a second at a time, so a working one never comes near it.
constexpr std::chrono::milliseconds kStallPatience{3'000};

}  // namespace

struct SamplePlayer::Engine final : audio::PlaybackSource, std::enable_shared_from_this<Engine> {
  // The output pulls the queued samples on the audio thread.
  size_t available() const override {
    std::lock_guard lock(mutex);
    return queue.size() * sizeof(float);
  }

  size_t read(std::byte* to, size_t size) override {
    std::lock_guard lock(mutex);
    const size_t n = std::min(queue.size(), size / sizeof(float));
    for (size_t i = 0; i < n; ++i) {
      const float s = queue.front();
      std::memcpy(to + i * sizeof(float), &s, sizeof(float));
      queue.pop_front();
    }
    consumed += n;
    if (n > 0) changed.notify_all();
    return n * sizeof(float);
  }

  Engine(std::chrono::milliseconds rest, audio::DevicesOpener opener) : rest(rest), opener(std::move(opener)) {}

  const std::chrono::milliseconds rest;
  const audio::DevicesOpener opener;
  detail::AudioThread thread{"tovik.player"};

  mutable std::mutex mutex;
  std::condition_variable changed;
  // Guarded by mutex:
  std::deque<float> queue;     // samples not yet pulled by the sink
  uint64_t queued = 0;         // samples ever queued
  uint64_t consumed = 0;       // samples ever pulled or dropped
  uint64_t turn = 0;           // raised by every play with sound and by every stop
  uint64_t released = 0;       // plays of this turn or earlier have been told to return
  Clock::duration latency{};   // how long pulled samples take to be heard

  // Used on the audio thread only:
  audio::DevicesPtr devices{nullptr, nullptr};
  std::unique_ptr<audio::Playback> output;

  // Under mutex: the one way queued samples are thrown away. They count as consumed, so a
  // later play, which waits for everything queued before its own to be consumed, is not
  // left to its watchdog.
  void dropQueued() {
    consumed += queue.size();
    queue.clear();
  }

  // On the audio thread: opens the output unless it is open. False when it cannot be.
  bool open() {
    if (output) return true;
    std::string error;
    if (!devices) {
      devices = opener(error);
      if (!devices) return false;
      devices->watchOutputs([this] { outputChanged(); });
    }
    output = devices->openPlayback({kRate, 1, audio::SampleFormat::float32},
                                   kRate * sizeof(float) / 5,  // 0.2 s
                                   *this, error);
    if (!output) return false;
    std::lock_guard lock(mutex);
    latency = std::chrono::microseconds(static_cast<int64_t>(output->bufferBytes()) * 1'000'000 /
                                        (kRate * static_cast<int64_t>(sizeof(float))));
    return true;
  }

  // On the audio thread: closes the output, dropping what it still had.
  void close() { output.reset(); }

  // On the audio thread: the device went away or another became the default.
  void outputChanged() {
    if (!output || output->deviceID() == devices->defaultOutputID()) return;
    close();
    {
      std::lock_guard lock(mutex);
      dropQueued();
      released = turn;
    }
    changed.notify_all();
  }

  // Closes the output after the rest time, unless a sound has come since.
  void restSoon() {
    // Nothing was ever opened: no thread is started for a rest.
    if (!thread.started()) return;
    uint64_t at;
    {
      std::lock_guard lock(mutex);
      at = turn;
    }
    // Work and timers on the thread hold the engine weakly: a thread held by the sound server
    // may come to them after the player is gone.
    thread.post([weak = weak_from_this(), at] {
      if (auto engine = weak.lock()) engine->restAfter(at);
    });
  }

  // On the audio thread. A play that gave up waiting (a slow server) may leave sound still
  // playing: the output is looked at again after another rest, so it still closes in the end.
  void restAfter(uint64_t at) {
    QTimer::singleShot(rest, thread.context(), [weak = weak_from_this(), at] {
      const auto engine = weak.lock();
      if (!engine) return;
      engine->restEnded(at);
    });
  }

  void restEnded(uint64_t at) {
    bool playing;
    {
      std::lock_guard lock(mutex);
      if (turn != at) return;
      playing = !queue.empty();
    }
    if (playing) return restAfter(at);
    close();
  }
};

SamplePlayer::SamplePlayer(std::chrono::milliseconds rest, audio::DevicesOpener devices)
    : m_engine(std::make_shared<Engine>(rest, std::move(devices))) {}

SamplePlayer::~SamplePlayer() {
  stop();
  if (!m_engine->thread.started()) return;
  // The work holds the engine: when the thread is held, they both go once it is let go.
  m_engine->thread.run([engine = m_engine] {
    engine->close();
    engine->devices.reset();
  });
}

bool SamplePlayer::play(std::vector<float> samples) {
  Engine& e = *m_engine;
  uint64_t mine, end;
  size_t ahead;  // samples to be played before this play's last one, its own included
  {
    std::lock_guard lock(e.mutex);
    e.released = e.turn;  // a play still waiting returns; its sound plays on
    e.changed.notify_all();
    if (samples.empty()) return true;
    mine = ++e.turn;
    e.queue.insert(e.queue.end(), samples.begin(), samples.end());
    e.queued += samples.size();
    end = e.queued;
    ahead = e.queue.size();
  }
  auto opened = std::make_shared<std::atomic<bool>>(false);
  const bool answered = e.thread.run(
      [engine = m_engine, opened] {
        *opened = engine->open();
        if (*opened) engine->output->resume();
      },
      kOpenPatience);
  if (!answered || !*opened) {
    {
      std::lock_guard lock(e.mutex);
      if (e.turn == mine) e.dropQueued();
    }
    // An output that opens after all, late, closes again after the rest.
    if (!answered) e.restSoon();
    return false;
  }

  const auto watchdog = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(ahead / double(kRate) + 2.0));
  bool heard = true;
  {
    std::unique_lock lock(e.mutex);
    const auto over = [&] { return e.released >= mine; };
    uint64_t seen = e.consumed;
    auto progressed = Clock::now();
    while (!over() && e.consumed < end) {
      const auto now = Clock::now();
      if (e.consumed != seen) {
        seen = e.consumed;
        progressed = now;
      }
      // A hung sound server takes nothing: what it did not take was not heard.
      if (now >= watchdog || now - progressed >= kStallPatience) {
        heard = false;
        if (e.turn == mine) e.dropQueued();
        break;
      }
      e.changed.wait_until(lock, std::min(watchdog, progressed + kStallPatience),
                           [&] { return over() || e.consumed >= end || e.consumed != seen; });
    }
    // Pulled is not yet heard: the output's buffer still has to play out.
    if (heard && !over()) e.changed.wait_until(lock, std::min(watchdog, Clock::now() + e.latency), over);
  }
  e.restSoon();
  return heard;
}

void SamplePlayer::stop() {
  Engine& e = *m_engine;
  {
    std::lock_guard lock(e.mutex);
    ++e.turn;
    e.released = e.turn;
    e.dropQueued();
  }
  e.changed.notify_all();
  // Before the first sound the output was never opened: nothing to close.
  if (e.thread.started()) e.thread.run([engine = m_engine] { engine->close(); });
  e.restSoon();
}

}  // namespace tovik
