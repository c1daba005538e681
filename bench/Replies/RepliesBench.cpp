// A 1 MB reply streamed as fast as a local model sends it, in small pieces, into a session
// with "read replies aloud" on: the spoken text goes through the real voice controller
// (sentence chunker, speakable text, speech queue) to a speaker that takes a while over each
// sentence. Reports the time until the turn has ended, the GUI thread's longest stall (the
// largest gap between ticks of a 1 ms timer on it) beside the aim of 50 ms, the memory the
// process grew by beside the aim of 20 MB, and the sentences offered to the speaker by then (the
// queue holds about an hour of speech; the rest of a flood is not kept).
// TOVIK_BENCH_SHORT streams 256 KB.

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "BenchSession.h"
#include "QtBenchmarkMain.h"
#include "ShortRun.h"
#include "Storage/ConversationStore.h"
#include "TovikKit/session/Session.h"
#include "VoiceCore/VoiceController.h"

namespace {

using namespace tovik;

// Resident memory of this process in MB.
double residentMB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A back end that streams `bytes` of sentences in pieces of `piece` bytes from its own thread,
// as fast as the turn takes them.
class FastBrain final : public Brain {
 public:
  FastBrain(size_t bytes, size_t piece) : m_bytes(bytes), m_piece(piece) {}
  ~FastBrain() override {
    for (auto& thread : m_threads) thread.request_stop();
  }
  std::shared_ptr<BrainStream> send(const BrainRequest&, std::stop_token stop) override {
    auto stream = std::make_shared<BrainStream>();
    m_threads.emplace_back([stream, stop, bytes = m_bytes, piece = m_piece](std::stop_token) {
      const std::string sentence = "The quick brown fox jumps over the lazy dog, and then it rests. ";
      std::string text;
      while (text.size() < bytes) text += sentence;
      for (size_t at = 0; at < text.size() && !stop.stop_requested(); at += piece) {
        stream->push(BrainEvent::textDelta(text.substr(at, piece)));
      }
      stream->push(BrainEvent::finished(std::nullopt));
      stream->finish();
    });
    return stream;
  }
  std::expected<std::vector<std::string>, BrainError> checkConnection(std::stop_token) override {
    return std::vector<std::string>{"m"};
  }

 private:
  const size_t m_bytes;
  const size_t m_piece;
  std::vector<std::jthread> m_threads;
};

// Takes 5 ms over each sentence, or until stopped; counts the sentences offered to it.
class SlowSpeaker final : public Speaker {
 public:
  bool speak(const std::string&) override {
    std::unique_lock lock(m_mutex);
    const uint64_t stops = m_stops;
    m_changed.wait_for(lock, std::chrono::milliseconds(5), [&] { return m_stops != stops; });
    return true;
  }
  void stop() override {
    std::lock_guard lock(m_mutex);
    ++m_stops;
    m_changed.notify_all();
  }
  void prepare(const std::string&) override { ++prepared; }
  std::atomic<size_t> prepared{0};

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  uint64_t m_stops = 0;
};

class NoMicrophone final : public Microphone {
 public:
  std::expected<void, VoiceFailure> start(std::function<void(float)>) override {
    return std::unexpected(VoiceFailure::cancelled());
  }
  std::vector<float> stop() override { return {}; }
};

void spokenReply(benchmark::State& state) {
  const size_t bytes = tovik::bench::shortRun() ? 256 * 1024 : 1024 * 1024;
  const size_t piece = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    QTemporaryDir home;
    const std::filesystem::path folder = home.path().toStdString();
    auto conversations = std::make_shared<ConversationStore>(folder / "Conversations");
    SessionParts parts = tovik::bench::sessionParts(folder, conversations);
    parts.packs.packs.push_back(LoadedPack{"bench", "Bench", "1", {Persona{"bench/helper", "bench", "Helper", "Help.", {}, ""}}, {}});
    auto brain = std::make_shared<FastBrain>(bytes, piece);
    parts.makeBrain = [brain](const AppSettings&) { return brain; };
    // Made before the session, which may still call it as it goes.
    auto speaker = std::make_shared<SlowSpeaker>();
    VoiceController voice(std::make_shared<NoMicrophone>(), speaker, VoiceController::Hooks{},
                          VoiceController::Options{});
    Session session(std::move(parts));
    session.setTurnStarter(std::make_shared<SessionTurnStarter>());
    session.speechHooks = SpeechHooks{[&](const std::string& text) { voice.replyDelta(text); },
                                      [&] { voice.replyBreak(); }, [&] { voice.stopSpeaking(); },
                                      [&] { voice.beginSpokenReply(); },
                                      [&](const std::string& text) { voice.say(text); }};

    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QElapsedTimer clock;
    qint64 last = 0, longest = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      const qint64 now = clock.nsecsElapsed();
      longest = std::max(longest, now - last);
      last = now;
    });
    const double before = residentMB();
    clock.start();
    ticker.start();
    session.send("Tell me a long story.", true);
    const bool ended = tovik::bench::spinUntil([&] { return !session.front().isRunning(); });
    const double ms = static_cast<double>(clock.elapsed());
    ticker.stop();
    if (!ended) state.SkipWithError("the turn did not end");
    state.counters["reply_kb"] = static_cast<double>(bytes) / 1024.0;
    state.counters["whole_ms"] = ms;
    state.counters["stall_ms"] = static_cast<double>(longest) / 1e6;
    state.counters["aim_stall_ms"] = 50;
    state.counters["grew_mb"] = residentMB() - before;
    state.counters["aim_grew_mb"] = 20;
    state.counters["sentences"] = static_cast<double>(speaker->prepared.load());
    voice.stopSpeaking();
  }
}

}  // namespace

BENCHMARK(spokenReply)->Arg(16)->Arg(256)->Arg(8192)->Iterations(1)->Unit(benchmark::kMillisecond);

TOVIK_QT_BENCHMARK_MAIN()
