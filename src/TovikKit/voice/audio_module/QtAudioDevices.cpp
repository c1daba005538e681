// The sound devices through Qt Multimedia (PulseAudio or PipeWire underneath): the whole of
// the module libtovik-audio.so.

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "TovikKit/voice/audio_module/AudioDevices.h"

namespace tovik::audio {
namespace {

// How long the sound server has to answer a first connection.
constexpr std::chrono::milliseconds kServerPatience{3'000};

// Whether the sound server completes a connection within `patience`. Qt Multimedia's own
// first connection waits for the server without a bound of ours (half a minute on one that
// accepts and never answers), holding the calling thread and, at exit, the process: it is
// only let near a server that answered.
bool serverAnswers(std::chrono::milliseconds patience, std::string& error) {
  pa_mainloop* loop = pa_mainloop_new();
  if (!loop) {
    error = "the sound server could not be reached";
    return false;
  }
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Tovik");
  bool ready = false;
  error = "the sound server could not be reached";
  if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) >= 0) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + patience;
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(context);
      if (state == PA_CONTEXT_READY) {
        ready = true;
        break;
      }
      if (!PA_CONTEXT_IS_GOOD(state)) {
        error += std::string(": ") + pa_strerror(pa_context_errno(context));
        break;
      }
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        error = "the sound server did not answer";
        break;
      }
      if (pa_mainloop_prepare(loop, static_cast<int>(left.count())) < 0 || pa_mainloop_poll(loop) < 0 ||
          pa_mainloop_dispatch(loop) < 0)
        break;
    }
  }
  if (context) {
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
  pa_mainloop_free(loop);
  return ready;
}

std::optional<SampleFormat> ours(QAudioFormat::SampleFormat format) {
  switch (format) {
    case QAudioFormat::UInt8: return SampleFormat::uint8;
    case QAudioFormat::Int16: return SampleFormat::int16;
    case QAudioFormat::Int32: return SampleFormat::int32;
    case QAudioFormat::Float: return SampleFormat::float32;
    default: return std::nullopt;
  }
}

QAudioFormat::SampleFormat qt(SampleFormat format) {
  switch (format) {
    case SampleFormat::uint8: return QAudioFormat::UInt8;
    case SampleFormat::int16: return QAudioFormat::Int16;
    case SampleFormat::int32: return QAudioFormat::Int32;
    case SampleFormat::float32: return QAudioFormat::Float;
  }
  return QAudioFormat::Unknown;
}

QAudioFormat qt(Format format) {
  QAudioFormat result;
  result.setSampleRate(format.rate);
  result.setChannelCount(format.channels);
  result.setSampleFormat(qt(format.sample));
  return result;
}

// Watches one input source on the sound server and calls `gone` (on its own thread) when the
// source is removed or the server goes. Needed because the server does not end a recording
// whose source is removed: it moves the stream to another source (a monitor of the speakers)
// and Qt Multimedia reports nothing, so the recording would go on hearing silence.
class SourceWatch {
 public:
  SourceWatch(std::string name, std::function<void()> gone) : m_name(std::move(name)), m_gone(std::move(gone)) {
    m_loop = pa_threaded_mainloop_new();
    if (!m_loop) return;
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Tovik microphone watch");
    if (!m_context) return;
    pa_context_set_state_callback(m_context, &SourceWatch::stateChanged, this);
    pa_context_set_subscribe_callback(m_context, &SourceWatch::event, this);
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
    m_running = pa_threaded_mainloop_start(m_loop) >= 0;
  }
  ~SourceWatch() {
    if (m_running) {
      pa_threaded_mainloop_lock(m_loop);
      pa_context_disconnect(m_context);
      pa_threaded_mainloop_unlock(m_loop);
      pa_threaded_mainloop_stop(m_loop);
    }
    if (m_context) pa_context_unref(m_context);
    if (m_loop) pa_threaded_mainloop_free(m_loop);
  }
  SourceWatch(const SourceWatch&) = delete;
  SourceWatch& operator=(const SourceWatch&) = delete;

 private:
  // All below run on the watch's thread.
  void tell() {
    if (m_told) return;
    m_told = true;
    m_gone();
  }

  static void stateChanged(pa_context* context, void* self) {
    auto* watch = static_cast<SourceWatch*>(self);
    switch (pa_context_get_state(context)) {
      case PA_CONTEXT_READY:
        pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SOURCE, nullptr, nullptr);
        if (pa_operation* o = pa_context_get_source_info_by_name(context, watch->m_name.c_str(), &SourceWatch::found, self))
          pa_operation_unref(o);
        break;
      case PA_CONTEXT_FAILED:
        // The server went after the recording opened (a watch that never connected knows
        // nothing either way and says nothing).
        if (watch->m_index != PA_INVALID_INDEX) watch->tell();
        break;
      default: break;
    }
  }

  static void found(pa_context*, const pa_source_info* info, int eol, void* self) {
    auto* watch = static_cast<SourceWatch*>(self);
    if (eol == 0 && info) watch->m_index = info->index;
    // Not found: a name the server does not know (a backend that names devices its own way),
    // or a source already gone; the device list's own signal covers the rest.
  }

  static void event(pa_context*, pa_subscription_event_type_t type, uint32_t index, void* self) {
    auto* watch = static_cast<SourceWatch*>(self);
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SOURCE &&
        (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE && index == watch->m_index &&
        index != PA_INVALID_INDEX)
      watch->tell();
  }

  const std::string m_name;
  const std::function<void()> m_gone;
  pa_threaded_mainloop* m_loop = nullptr;
  pa_context* m_context = nullptr;
  bool m_running = false;
  uint32_t m_index = PA_INVALID_INDEX;
  bool m_told = false;
};

class QtCapture final : public Capture {
 public:
  QtCapture(std::unique_ptr<QAudioSource> source, QIODevice* input, Format format, std::unique_ptr<SourceWatch> watch)
      : m_watch(std::move(watch)), m_source(std::move(source)), m_input(input), m_format(format) {}
  // The watch ends first: its thread calls into the source's thread.
  ~QtCapture() override {
    m_watch.reset();
    m_source->stop();
  }

  Format format() const override { return m_format; }

  std::vector<std::byte> read() override {
    const QByteArray bytes = m_input->readAll();
    const auto* data = reinterpret_cast<const std::byte*>(bytes.constData());
    return {data, data + bytes.size()};
  }

 private:
  std::unique_ptr<SourceWatch> m_watch;
  std::unique_ptr<QAudioSource> m_source;
  QIODevice* m_input;  // owned by the source
  Format m_format;
};

// Hands the source's bytes to the sink, which pulls them on its thread.
class Feed final : public QIODevice {
 public:
  explicit Feed(PlaybackSource& source) : m_source(source) { open(QIODevice::ReadOnly); }
  bool isSequential() const override { return true; }
  qint64 bytesAvailable() const override {
    return static_cast<qint64>(m_source.available()) + QIODevice::bytesAvailable();
  }

 protected:
  qint64 readData(char* data, qint64 maxSize) override {
    return static_cast<qint64>(m_source.read(reinterpret_cast<std::byte*>(data), static_cast<size_t>(std::max<qint64>(maxSize, 0))));
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  PlaybackSource& m_source;
};

class QtPlayback final : public Playback {
 public:
  QtPlayback(std::unique_ptr<QAudioSink> sink, std::unique_ptr<Feed> feed, std::string deviceID)
      : m_feed(std::move(feed)), m_sink(std::move(sink)), m_deviceID(std::move(deviceID)) {}
  // The sink stops and goes before the feed it reads.
  ~QtPlayback() override { m_sink->stop(); }

  size_t bufferBytes() const override { return static_cast<size_t>(std::max<qsizetype>(m_sink->bufferSize(), 0)); }
  std::string deviceID() const override { return m_deviceID; }
  // A sink that found the feed empty stops its pulling timer until the feed says it has data.
  void resume() override { emit m_feed->readyRead(); }

 private:
  std::unique_ptr<Feed> m_feed;
  std::unique_ptr<QAudioSink> m_sink;
  std::string m_deviceID;
};

class QtDevices final : public Devices {
 public:
  bool hasInput() override { return !QMediaDevices::audioInputs().isEmpty(); }

  std::unique_ptr<Capture> openCapture(Format wanted, std::function<void()> arrived, std::function<void()> gone,
                                       std::string& error) override {
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull()) {
      error = "no input device";
      return nullptr;
    }
    QAudioFormat format = qt(wanted);
    if (!device.isFormatSupported(format)) format = device.preferredFormat();
    const auto sample = ours(format.sampleFormat());
    if (format.sampleRate() <= 0 || format.channelCount() <= 0 || !sample) {
      error = "input device without a usable format";
      return nullptr;
    }
    auto source = std::make_unique<QAudioSource>(device, format);
    QIODevice* input = source->start();
    if (!input || source->error() != QAudio::NoError) {
      error = "input device could not be opened (" + std::to_string(source->error()) + ")";
      source->stop();
      return nullptr;
    }
    QObject::connect(input, &QIODevice::readyRead, source.get(), std::move(arrived));
    // Told once: the input left the device list, or the server ended its stream.
    auto told = std::make_shared<bool>(false);
    auto tell = [told, gone = std::move(gone)] {
      if (*told || !gone) return;
      *told = true;
      gone();
    };
    QAudioSource* raw = source.get();
    QObject::connect(raw, &QAudioSource::stateChanged, raw, [raw, tell](QAudio::State state) {
      if (state == QAudio::StoppedState && raw->error() != QAudio::NoError) tell();
    });
    if (!m_watch) m_watch = std::make_unique<QMediaDevices>();
    QObject::connect(m_watch.get(), &QMediaDevices::audioInputsChanged, raw, [id = device.id(), tell] {
      const auto inputs = QMediaDevices::audioInputs();
      if (std::none_of(inputs.begin(), inputs.end(), [&](const QAudioDevice& d) { return d.id() == id; })) tell();
    });
    // Told on the source's thread, as the other callbacks; dropped once the source is gone.
    auto watch = std::make_unique<SourceWatch>(device.id().toStdString(), [raw, tell] {
      QMetaObject::invokeMethod(raw, tell, Qt::QueuedConnection);
    });
    return std::make_unique<QtCapture>(std::move(source), input, Format{format.sampleRate(), format.channelCount(), *sample},
                                       std::move(watch));
  }

  std::unique_ptr<Playback> openPlayback(Format wanted, size_t bufferBytes, PlaybackSource& source,
                                         std::string& error) override {
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
      error = "no output device";
      return nullptr;
    }
    const QAudioFormat format = qt(wanted);
    if (!device.isFormatSupported(format)) {
      error = "output device refuses the format";
      return nullptr;
    }
    auto sink = std::make_unique<QAudioSink>(device, format);
    sink->setBufferSize(static_cast<qsizetype>(bufferBytes));
    auto feed = std::make_unique<Feed>(source);
    sink->start(feed.get());
    if (sink->error() != QAudio::NoError) {
      error = "output device could not be opened (" + std::to_string(sink->error()) + ")";
      sink->stop();
      return nullptr;
    }
    return std::make_unique<QtPlayback>(std::move(sink), std::move(feed), device.id().toStdString());
  }

  std::string defaultOutputID() override { return QMediaDevices::defaultAudioOutput().id().toStdString(); }

  void watchOutputs(std::function<void()> changed) override {
    // Made only now: watching asks the sound server for its devices.
    if (!m_watch) m_watch = std::make_unique<QMediaDevices>();
    QObject::disconnect(m_watching);
    m_watching = QObject::connect(m_watch.get(), &QMediaDevices::audioOutputsChanged, m_watch.get(), std::move(changed));
  }

 private:
  std::unique_ptr<QMediaDevices> m_watch;
  QMetaObject::Connection m_watching;
};

}  // namespace
}  // namespace tovik::audio

extern "C" {

tovik::audio::Devices* tovik_audio_create_devices(std::string* error) {
  // Once Qt Multimedia has its connection, it keeps it for the run.
  static std::atomic<bool> answered = false;
  std::string why;
  if (!answered && !tovik::audio::serverAnswers(tovik::audio::kServerPatience, why)) {
    if (error) *error = why;
    return nullptr;
  }
  answered = true;
  return new tovik::audio::QtDevices;
}

void tovik_audio_destroy_devices(tovik::audio::Devices* devices) { delete devices; }

}
