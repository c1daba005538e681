#include "TovikKit/voice/LiveMicrophone.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>

#include <optional>
#include <utility>

#include "TovikKit/voice/AudioThread.h"
#include "TovikKit/voice/SampleConverter.h"

namespace tovik {

namespace {

std::optional<SampleConverter::Format> converterFormat(QAudioFormat::SampleFormat format) {
  switch (format) {
    case QAudioFormat::UInt8: return SampleConverter::Format::uint8;
    case QAudioFormat::Int16: return SampleConverter::Format::int16;
    case QAudioFormat::Int32: return SampleConverter::Format::int32;
    case QAudioFormat::Float: return SampleConverter::Format::float32;
    default: return std::nullopt;
  }
}

}  // namespace

struct LiveMicrophone::Engine {
  detail::AudioThread thread{"tovik.microphone"};

  // Used on the audio thread only:
  QAudioSource* source = nullptr;
  QIODevice* input = nullptr;
  std::optional<SampleConverter> converter;
  std::function<void(float)> level;

  std::mutex mutex;
  // Guarded by mutex:
  std::vector<float> samples;

  // On the audio thread: converts what has arrived.
  void take() {
    if (!input || !converter) return;
    const QByteArray bytes = input->readAll();
    if (bytes.isEmpty()) return;
    std::vector<float> converted =
        converter->convert({reinterpret_cast<const std::byte*>(bytes.constData()), static_cast<size_t>(bytes.size())});
    const float peak = SampleConverter::level(converted);
    {
      std::lock_guard lock(mutex);
      samples.insert(samples.end(), converted.begin(), converted.end());
    }
    if (level) level(peak);
  }

  // On the audio thread: ends the recording in progress, keeping what it captured.
  void end() {
    if (!source) return;
    take();
    source->stop();
    delete source;
    source = nullptr;
    input = nullptr;
    converter.reset();
    level = nullptr;
  }
};

LiveMicrophone::LiveMicrophone() : m_engine(std::make_unique<Engine>()) {}

LiveMicrophone::~LiveMicrophone() {
  m_engine->thread.run([this] { m_engine->end(); });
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
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull()) {
      result = std::unexpected(VoiceFailure::voice(VoiceError::noMicrophone, "no input device"));
      return;
    }
    QAudioFormat format;
    format.setSampleRate(kTargetRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Float);
    if (!device.isFormatSupported(format)) format = device.preferredFormat();
    const auto sampleFormat = converterFormat(format.sampleFormat());
    if (format.sampleRate() <= 0 || format.channelCount() <= 0 || !sampleFormat) {
      result = std::unexpected(VoiceFailure::voice(VoiceError::noMicrophone, "input device without a usable format"));
      return;
    }
    e.converter.emplace(format.sampleRate(), format.channelCount(), *sampleFormat, kTargetRate);
    e.level = std::move(level);
    e.source = new QAudioSource(device, format, e.thread.context());
    e.input = e.source->start();
    if (!e.input || e.source->error() != QAudio::NoError) {
      const int error = e.source->error();
      e.source->stop();
      delete e.source;
      e.source = nullptr;
      e.input = nullptr;
      e.converter.reset();
      e.level = nullptr;
      result = std::unexpected(
          VoiceFailure::voice(VoiceError::noMicrophone, "input device could not be opened (" + std::to_string(error) + ")"));
      return;
    }
    QObject::connect(e.input, &QIODevice::readyRead, e.thread.context(), [&e] { e.take(); });
  });
  return result;
}

std::vector<float> LiveMicrophone::stop() {
  m_engine->thread.run([this] { m_engine->end(); });
  std::lock_guard lock(m_engine->mutex);
  return std::exchange(m_engine->samples, {});
}

}  // namespace tovik
