#include "TovikKit/voice/LiveMicrophone.h"

#include <chrono>
#include <optional>
#include <utility>

#include "TovikKit/voice/AudioThread.h"
#include "TovikKit/voice/SampleConverter.h"

namespace tovik {

namespace {

// How long the first opening (the module, Qt Multimedia and the sound server) is waited for.
constexpr std::chrono::milliseconds kOpenPatience{5'000};

SampleConverter::Format converterFormat(audio::SampleFormat format) {
  switch (format) {
    case audio::SampleFormat::uint8: return SampleConverter::Format::uint8;
    case audio::SampleFormat::int16: return SampleConverter::Format::int16;
    case audio::SampleFormat::int32: return SampleConverter::Format::int32;
    case audio::SampleFormat::float32: return SampleConverter::Format::float32;
  }
  return SampleConverter::Format::float32;
}

}  // namespace

struct LiveMicrophone::Engine {
  explicit Engine(audio::DevicesOpener opener) : opener(std::move(opener)) {}

  const audio::DevicesOpener opener;
  detail::AudioThread thread{"tovik.microphone"};

  // Used on the audio thread only:
  audio::DevicesPtr devices{nullptr, nullptr};
  std::unique_ptr<audio::Capture> capture;
  std::optional<SampleConverter> converter;
  std::function<void(float)> level;
  uint64_t opened = 0;  // numbers each capture, so a loss told late is matched to its own

  std::mutex mutex;
  // Guarded by mutex:
  std::vector<float> samples;
  std::function<void()> lost;
  uint64_t wanted = 0;  // the opening asked for last; any earlier one ends itself
  std::optional<std::pair<uint64_t, std::expected<void, VoiceFailure>>> outcome;  // an opening's, by number

  // On the audio thread: converts what has arrived.
  void take() {
    if (!capture || !converter) return;
    const std::vector<std::byte> bytes = capture->read();
    if (bytes.empty()) return;
    std::vector<float> converted = converter->convert(bytes);
    const float peak = SampleConverter::level(converted);
    {
      std::lock_guard lock(mutex);
      samples.insert(samples.end(), converted.begin(), converted.end());
    }
    if (level) level(peak);
  }

  // On the audio thread: the input went away under the recording.
  void gone(uint64_t which) {
    if (!capture || which != opened) return;
    capture.reset();
    converter.reset();
    level = nullptr;
    std::function<void()> tell;
    {
      std::lock_guard lock(mutex);
      samples.clear();
      tell = lost;
    }
    if (tell) tell();
  }

  // On the audio thread: ends the recording in progress, keeping what it captured.
  void end() {
    if (!capture) return;
    take();
    capture.reset();
    converter.reset();
    level = nullptr;
  }
};

LiveMicrophone::LiveMicrophone(audio::DevicesOpener devices) : m_engine(std::make_shared<Engine>(std::move(devices))) {}

LiveMicrophone::~LiveMicrophone() {
  // Never used: no device was opened, and no thread is started just to end.
  if (!m_engine->thread.started()) return;
  {
    std::lock_guard lock(m_engine->mutex);
    ++m_engine->wanted;
  }
  // The work holds the engine: when the thread is held, they both go once it is let go.
  m_engine->thread.run([e = m_engine] {
    e->end();
    e->devices.reset();
  });
}

std::expected<void, VoiceFailure> LiveMicrophone::start(std::function<void(float)> level) {
  const std::shared_ptr<Engine> engine = m_engine;
  uint64_t attempt;
  {
    std::lock_guard lock(engine->mutex);
    attempt = ++engine->wanted;
  }
  engine->thread.run(
      [e = engine, attempt, level = std::move(level)]() mutable {
        e->end();
        {
          std::lock_guard lock(e->mutex);
          e->samples.clear();
        }
        std::string error;
        std::expected<void, VoiceFailure> result;
        if (!e->devices) e->devices = e->opener(error);
        if (!e->devices) {
          result = std::unexpected(VoiceFailure::voice(VoiceError::noMicrophone, error));
        } else {
          // Arrivals are handled on this thread after this work, so the converter is in place first.
          Engine* raw = e.get();
          const uint64_t which = ++e->opened;
          e->capture = e->devices->openCapture(
              {kTargetRate, 1, audio::SampleFormat::float32}, [raw] { raw->take(); },
              // Queued: the capture is not ended from inside its own signal.
              [raw, which] { raw->thread.post([raw, which] { raw->gone(which); }); }, error);
          if (!e->capture) {
            result = std::unexpected(VoiceFailure::voice(VoiceError::noMicrophone, error));
          } else {
            const audio::Format format = e->capture->format();
            e->converter.emplace(format.rate, format.channels, converterFormat(format.sample), kTargetRate);
            e->level = std::move(level);
          }
        }
        bool abandoned;
        {
          std::lock_guard lock(e->mutex);
          abandoned = e->wanted != attempt;
          if (!abandoned) e->outcome = {attempt, result};
        }
        // Its caller stopped waiting: a recording opened this late is not wanted.
        if (abandoned) e->end();
      },
      kOpenPatience);
  std::lock_guard lock(engine->mutex);
  if (engine->outcome && engine->outcome->first == attempt) return std::exchange(engine->outcome, std::nullopt)->second;
  // The sound server has not answered in time; the opening goes on and ends itself.
  ++engine->wanted;
  return std::unexpected(VoiceFailure::voice(VoiceError::noMicrophone, "the sound server did not answer"));
}

void LiveMicrophone::watchLoss(std::function<void()> lost) {
  std::lock_guard lock(m_engine->mutex);
  m_engine->lost = std::move(lost);
}

std::vector<float> LiveMicrophone::stop() {
  if (m_engine->thread.started()) {
    {
      std::lock_guard lock(m_engine->mutex);
      ++m_engine->wanted;
    }
    m_engine->thread.run([e = m_engine] { e->end(); });
  }
  std::lock_guard lock(m_engine->mutex);
  return std::exchange(m_engine->samples, {});
}

}  // namespace tovik
