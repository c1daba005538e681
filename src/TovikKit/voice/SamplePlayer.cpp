#include "TovikKit/voice/SamplePlayer.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "TovikKit/voice/AudioThread.h"

namespace tovik {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

}  // namespace

struct SamplePlayer::Engine {
  // Hands the queued samples to the sink, which pulls them on the audio thread.
  class Feed final : public QIODevice {
   public:
    explicit Feed(Engine& engine) : m_engine(engine) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override {
      std::lock_guard lock(m_engine.mutex);
      return static_cast<qint64>(m_engine.queue.size() * sizeof(float)) + QIODevice::bytesAvailable();
    }

   protected:
    qint64 readData(char* data, qint64 maxSize) override {
      std::lock_guard lock(m_engine.mutex);
      const size_t n = std::min(m_engine.queue.size(), static_cast<size_t>(maxSize) / sizeof(float));
      for (size_t i = 0; i < n; ++i) {
        const float s = m_engine.queue.front();
        std::memcpy(data + i * sizeof(float), &s, sizeof(float));
        m_engine.queue.pop_front();
      }
      m_engine.consumed += n;
      if (n > 0) m_engine.changed.notify_all();
      return static_cast<qint64>(n * sizeof(float));
    }
    qint64 writeData(const char*, qint64) override { return -1; }

   private:
    Engine& m_engine;
  };

  explicit Engine(std::chrono::milliseconds rest) : rest(rest) {}

  const std::chrono::milliseconds rest;
  detail::AudioThread thread{"tovik.player"};

  mutable std::mutex mutex;
  std::condition_variable changed;
  // Guarded by mutex:
  std::deque<float> queue;     // samples not yet pulled by the sink
  uint64_t queued = 0;         // samples ever queued
  uint64_t consumed = 0;       // samples ever pulled
  uint64_t turn = 0;           // raised by every play with sound and by every stop
  uint64_t released = 0;       // plays of this turn or earlier have been told to return
  Clock::duration latency{};   // how long pulled samples take to be heard

  // Used on the audio thread only:
  QAudioSink* sink = nullptr;
  Feed* feed = nullptr;
  QMediaDevices* devices = nullptr;
  QByteArray deviceID;  // of the open output

  // On the audio thread: opens the output unless it is open. False when it cannot be.
  bool open() {
    if (sink) return true;
    if (!devices) {
      devices = new QMediaDevices(thread.context());
      QObject::connect(devices, &QMediaDevices::audioOutputsChanged, thread.context(), [this] { outputChanged(); });
    }
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) return false;
    QAudioFormat format;
    format.setSampleRate(kRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Float);
    if (!device.isFormatSupported(format)) return false;
    sink = new QAudioSink(device, format, thread.context());
    deviceID = device.id();
    sink->setBufferSize(kRate * static_cast<qsizetype>(sizeof(float)) / 5);  // 0.2 s
    feed = new Feed(*this);
    feed->setParent(sink);
    sink->start(feed);
    if (sink->error() != QAudio::NoError) {
      close();
      return false;
    }
    std::lock_guard lock(mutex);
    latency = std::chrono::microseconds(static_cast<int64_t>(sink->bufferSize()) * 1'000'000 /
                                        (kRate * static_cast<int64_t>(sizeof(float))));
    return true;
  }

  // On the audio thread: closes the output, dropping what it still had.
  void close() {
    if (!sink) return;
    sink->stop();
    delete sink;  // and the feed with it
    sink = nullptr;
    feed = nullptr;
  }

  // On the audio thread: the device went away or another became the default.
  void outputChanged() {
    if (!sink || deviceID == QMediaDevices::defaultAudioOutput().id()) return;
    close();
    {
      std::lock_guard lock(mutex);
      queue.clear();
      released = turn;
    }
    changed.notify_all();
  }

  // Closes the output after the rest time, unless a sound has come since.
  void restSoon() {
    uint64_t at;
    {
      std::lock_guard lock(mutex);
      at = turn;
    }
    thread.post([this, at] {
      QTimer::singleShot(rest, thread.context(), [this, at] {
        {
          std::lock_guard lock(mutex);
          if (turn != at || !queue.empty()) return;
        }
        close();
      });
    });
  }
};

SamplePlayer::SamplePlayer(std::chrono::milliseconds rest) : m_engine(std::make_shared<Engine>(rest)) {}

SamplePlayer::~SamplePlayer() {
  stop();
  m_engine->thread.run([this] { m_engine->close(); });
}

void SamplePlayer::play(std::vector<float> samples) {
  Engine& e = *m_engine;
  uint64_t mine, end;
  {
    std::lock_guard lock(e.mutex);
    e.released = e.turn;  // a play still waiting returns; its sound plays on
    e.changed.notify_all();
    if (samples.empty()) return;
    mine = ++e.turn;
    e.queue.insert(e.queue.end(), samples.begin(), samples.end());
    e.queued += samples.size();
    end = e.queued;
  }
  bool opened = false;
  e.thread.run([&] { opened = e.open(); });
  if (!opened) {
    std::lock_guard lock(e.mutex);
    if (e.turn == mine) e.queue.clear();
    return;
  }

  const auto watchdog = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(samples.size() / double(kRate) + 2.0));
  {
    std::unique_lock lock(e.mutex);
    const auto over = [&] { return e.released >= mine; };
    e.changed.wait_until(lock, watchdog, [&] { return over() || e.consumed >= end; });
    // Pulled is not yet heard: the output's buffer still has to play out.
    if (!over() && e.consumed >= end) e.changed.wait_until(lock, std::min(watchdog, Clock::now() + e.latency), over);
  }
  e.restSoon();
}

void SamplePlayer::stop() {
  Engine& e = *m_engine;
  {
    std::lock_guard lock(e.mutex);
    ++e.turn;
    e.released = e.turn;
    e.queue.clear();
  }
  e.changed.notify_all();
  e.thread.run([&] { e.close(); });
  e.restSoon();
}

}  // namespace tovik
