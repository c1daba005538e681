#include "TovikKit/voice/LiveMicrophone.h"

#include <optional>
#include <utility>

#include "TovikKit/voice/AudioThread.h"
#include "TovikKit/voice/SampleConverter.h"

namespace tovik {

namespace {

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

  std::mutex mutex;
  // Guarded by mutex:
  std::vector<float> samples;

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

  // On the audio thread: ends the recording in progress, keeping what it captured.
  void end() {
    if (!capture) return;
    take();
    capture.reset();
    converter.reset();
    level = nullptr;
  }
};

LiveMicrophone::LiveMicrophone(audio::DevicesOpener devices) : m_engine(std::make_unique<Engine>(std::move(devices))) {}

LiveMicrophone::~LiveMicrophone() {
  // Never used: no device was opened, and no thread is started just to end.
  if (!m_engine->thread.started()) return;
  m_engine->thread.run([this] {
    m_engine->end();
    m_engine->devices.reset();
  });
}

std::expected<void, VoiceFailure> LiveMicrophone::start(std::function<void(float)> level) {
  std::expected<void, VoiceFailure> result;
  m_engine->thread.run([&] {
    Engine& e = *m_engine;
    e.end();
    {
      std::lock_guard lock(e.mutex);
      e.samples.clear();
    }
    std::string error;
    if (!e.devices) e.devices = e.opener(error);
    if (!e.devices) {
      result = std::unexpected(VoiceFailure::voice(VoiceError::noMicrophone, error));
      return;
    }
    // Arrivals are handled on this thread after this work, so the converter is in place first.
    e.capture = e.devices->openCapture({kTargetRate, 1, audio::SampleFormat::float32}, [&e] { e.take(); }, error);
    if (!e.capture) {
      result = std::unexpected(VoiceFailure::voice(VoiceError::noMicrophone, error));
      return;
    }
    const audio::Format format = e.capture->format();
    e.converter.emplace(format.rate, format.channels, converterFormat(format.sample), kTargetRate);
    e.level = std::move(level);
  });
  return result;
}

std::vector<float> LiveMicrophone::stop() {
  if (m_engine->thread.started()) m_engine->thread.run([this] { m_engine->end(); });
  std::lock_guard lock(m_engine->mutex);
  return std::exchange(m_engine->samples, {});
}

}  // namespace tovik
