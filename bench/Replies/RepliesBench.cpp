// A 1 MB reply streamed as fast as a local model sends it, in small pieces, into a session
// with "read replies aloud" on: the spoken text goes through the real voice controller
// (sentence chunker, speakable text, speech queue) to a speaker that takes a while over each
// sentence. Reports the time until the turn has ended, the GUI thread's longest stall (the
// largest gap between ticks of a 1 ms timer on it) beside the aim of 50 ms, the memory the
// process grew by beside the aim of 20 MB, and the sentences offered to the speaker by then (the
// queue holds about an hour of speech; the rest of a flood is not kept).
// Then the same into the program's panel, shown: with speech on, and with speech and
// accessibility on (a listener reads every change as a screen reader's bridge does), in plain
// sentences, in a markdown list with marks, code and links, and in a table that grows with
// accessibility on; and a 3 MB reply, whose end
// (end_stall_ms: the last build, the words said, the saving) is reported apart. Memory is the
// most the process held over what it held after a first short reply. The back end holds what
// the turn has not read as the HTTP back ends do.
// Also the turn that first builds a streaming reply's row (firstBuild), and a finished reply
// with a long table built whole, or shown in a new skin (settledTable).
// TOVIK_BENCH_SHORT streams 256 KB without the panel and 32 KB into it.

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "BenchSession.h"
#include "Brains/BrainSupport.h"
#include "QtBenchmarkMain.h"
#include "ShortRun.h"
#include "Storage/ConversationStore.h"
#include "TovikKit/chat/ChatPanelView.h"
#include "TovikKit/chat/LinkedTextView.h"
#include "TovikKit/chat/TranscriptView.h"
#include "TovikKit/looks/Skin.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/session/ChatRun.h"
#include "TovikKit/session/Session.h"
#include "TovikKit/transcript/ReplyContent.h"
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

const std::string kSentence = "The quick brown fox jumps over the lazy dog, and then it rests. ";
// One paragraph of a list that grows to the end, as a model writes a long list.
const std::string kMarked =
    "- **Milk** from the *shop*, see `list.txt` and [the shop](https://example.com/shop) or ~/notes.txt\n";

// A table that grows to the end, as a model writes a long table.
const std::string kTableRow = "| **Milk** | from the *shop* | `list.txt` | [the shop](https://example.com/shop) ~/notes.txt |\n";

// A back end that streams `bytes` of sentences in pieces of `piece` bytes from its own thread,
// as fast as the turn takes them.
class FastBrain final : public Brain {
 public:
  FastBrain(size_t length, size_t piece, std::string unit = kSentence)
      : bytes(length), m_piece(piece), m_unit(std::move(unit)) {}
  ~FastBrain() override {
    for (auto& thread : m_threads) thread.request_stop();
  }
  std::shared_ptr<BrainStream> send(const BrainRequest&, std::stop_token stop) override {
    auto stream = std::make_shared<BrainStream>();
    m_threads.emplace_back([stream, stop, bytes = bytes, piece = m_piece, unit = m_unit](std::stop_token) {
      std::string text = unit == kTableRow ? "| Item | Where | File | Shop |\n|---|---|---|---|\n" : "";
      while (text.size() < bytes) text += unit;
      // Held as the HTTP back ends hold what the turn has not read yet.
      for (size_t at = 0; at < text.size() && !stop.stop_requested(); at += piece) {
        if (!brains::pushHeld(*stream, BrainEvent::textDelta(text.substr(at, piece)), stop)) break;
      }
      stream->push(BrainEvent::finished(std::nullopt));
      stream->finish();
    });
    return stream;
  }
  std::expected<std::vector<std::string>, BrainError> checkConnection(std::stop_token) override {
    return std::vector<std::string>{"m"};
  }

 // The length of the replies sent from now on.
  size_t bytes;

 private:
  const size_t m_piece;
  const std::string m_unit;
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

// Reads what assistive technologies are told as a screen reader's bridge does: the object
// told of, its name and role, and of a changed text the change and the whole length. Installed
// before any view, so the views' own handler passes on to it.
bool g_listening = false;
size_t g_told = 0;
void listen(QAccessibleEvent* event) {
  if (!g_listening) return;
  QAccessibleInterface* object = event->accessibleInterface();
  if (!object) return;
  g_told += static_cast<size_t>(object->text(QAccessible::Name).size()) + static_cast<size_t>(object->role());
  if (auto* text = object->textInterface()) {
    g_told += static_cast<size_t>(text->characterCount());
    if (event->type() == QAccessible::TextInserted) {
      g_told += static_cast<size_t>(static_cast<QAccessibleTextInsertEvent*>(event)->textInserted().size());
    } else if (event->type() == QAccessible::TextUpdated) {
      g_told += static_cast<size_t>(static_cast<QAccessibleTextUpdateEvent*>(event)->textInserted().size());
    }
  }
}
const bool g_listenerInstalled = [] {
  QAccessible::installUpdateHandler(&listen);
  return true;
}();

// Streams a reply of `bytes` in pieces of `piece` from `unit` into a session with "read
// replies aloud" on, with the panel shown when `shown`; reports the figures.
void streamReply(benchmark::State& state, size_t bytes, size_t piece, const std::string& unit, bool shown) {
  QTemporaryDir home;
  const std::filesystem::path folder = home.path().toStdString();
  auto conversations = std::make_shared<ConversationStore>(folder / "Conversations");
  SessionParts parts = tovik::bench::sessionParts(folder, conversations);
  parts.packs.packs.push_back(LoadedPack{"bench", "Bench", "1", {Persona{"bench/helper", "bench", "Helper", "Help.", {}, ""}}, {}});
  auto brain = std::make_shared<FastBrain>(bytes, piece, unit);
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
  std::unique_ptr<ChatPanelView> panel;
  if (shown) {
    panel = std::make_unique<ChatPanelView>(session, SkinCatalog::skin("midnight", {}));
    panel->resize(420, 640);
    panel->show();
    tovik::bench::spinFor(300);
  }
  // A short reply first, so that what any first reply makes once (fonts, views) is not counted.
  brain->bytes = 4096;
  session.send("Hello.", true);
  if (!tovik::bench::spinUntil([&] { return !session.front().isRunning(); })) state.SkipWithError("the first turn did not end");
  tovik::bench::spinFor(300);
  brain->bytes = bytes;
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  ticker.setInterval(1);
  QElapsedTimer clock;
  // The longest gap ending while the reply streams, and from its end on (the last build, the
  // words said, the saving).
  qint64 last = 0, longest = 0, endedAt = -1, longestAtEnd = 0;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    (endedAt < 0 ? longest : longestAtEnd) = std::max(endedAt < 0 ? longest : longestAtEnd, now - last);
    last = now;
  });
  const double before = residentMB();
  double peak = before;
  QTimer sampler;
  sampler.setInterval(20);
  QObject::connect(&sampler, &QTimer::timeout, [&] { peak = std::max(peak, residentMB()); });
  clock.start();
  ticker.start();
  sampler.start();
  session.send("Tell me a long story.", true);
  const bool ended = tovik::bench::spinUntil([&] { return !session.front().isRunning(); });
  endedAt = clock.nsecsElapsed();
  const double ms = static_cast<double>(clock.elapsed());
  // What the end of the turn leaves for the next turns of the loop (the last build, the saving).
  tovik::bench::spinFor(tovik::bench::shortRun() ? 100 : 500);
  ticker.stop();
  sampler.stop();
  peak = std::max(peak, residentMB());
  if (!ended) state.SkipWithError("the turn did not end");
  state.counters["reply_kb"] = static_cast<double>(bytes) / 1024.0;
  state.counters["whole_ms"] = ms;
  state.counters["stall_ms"] = static_cast<double>(std::max(longest, longestAtEnd)) / 1e6;
  state.counters["end_stall_ms"] = static_cast<double>(longestAtEnd) / 1e6;
  state.counters["aim_stall_ms"] = 50;
  state.counters["grew_mb"] = peak - before;
  state.counters["aim_grew_mb"] = 20;
  state.counters["sentences"] = static_cast<double>(speaker->prepared.load());
  voice.stopSpeaking();
}

size_t replyBytes() { return tovik::bench::shortRun() ? 256 * 1024 : 1024 * 1024; }

void spokenReply(benchmark::State& state) {
  for (auto _ : state) streamReply(state, replyBytes(), static_cast<size_t>(state.range(0)), kSentence, false);
}

// The panel shown; range(1) is 1 with accessibility on, range(2) 1 for the markdown list and 2
// for a table,
// range(3) the reply's length in MB (0 for the usual).
void shownReply(benchmark::State& state) {
  const bool accessible = state.range(1) != 0;
  // A short run only shows the code runs: a panel laid out by a sanitized build is slow.
  const size_t bytes = tovik::bench::shortRun() ? 32 * 1024 : state.range(3) > 0 ? static_cast<size_t>(state.range(3)) << 20 : replyBytes();
  for (auto _ : state) {
    QAccessible::setActive(accessible);
    g_listening = accessible;
    const std::string& unit = state.range(2) == 2 ? kTableRow : state.range(2) == 1 ? kMarked : kSentence;
    streamReply(state, bytes, static_cast<size_t>(state.range(0)), unit, true);
    g_listening = false;
    QAccessible::setActive(false);
  }
  state.counters["accessible"] = accessible ? 1 : 0;
}

// Pieces of 16 bytes, each shown and drawn before the next comes (as a model streams at an
// ordinary pace, where no pieces are merged), into a reply already range(0) KB long: plain
// sentences in one paragraph, or (range(1)) a markdown list. A piece should cost the window the
// same however long the reply has grown (us_per_piece); the reply row shows at most 100 KB.
void pieceIntoLongReply(benchmark::State& state) {
  const size_t before = static_cast<size_t>(state.range(0)) * 1024;
  const std::string& unit = state.range(1) ? kMarked : kSentence;
  ChatRun chat("bench");
  TranscriptParts parts;
  parts.chat = &chat;
  TranscriptView view(std::move(parts));
  view.resize(520, 700);
  view.show();
  std::string text;
  while (text.size() < before) text += unit;
  chat.setRunning(true);
  chat.setItems({TranscriptItem("u", TranscriptItem::User{}, "Tell me", false, {}),
                 TranscriptItem("r", TranscriptItem::Assistant{}, text, false, {})});
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  const std::string more = [&] {
    std::string out;
    while (out.size() < 64 * 1024) out += unit;
    return out;
  }();
  size_t at = 0;
  int64_t pieces = 0;
  QElapsedTimer clock;
  clock.start();
  for (auto _ : state) {
    chat.appendText("r", std::string_view(more).substr(at % (more.size() - 16), 16));
    at += 16;
    QCoreApplication::processEvents();
    view.repaint();
    ++pieces;
  }
  state.counters["us_per_piece"] = static_cast<double>(clock.nsecsElapsed()) / 1e3 / static_cast<double>(pieces);
  state.counters["reply_kb"] = static_cast<double>(before) / 1024.0;
}

// The turn in which a streaming reply's row is first built, in a transcript shown at the
// panel's size that holds the question alone: the reply has range(1) KB by then (the pieces
// merged while the window was busy) of plain sentences, a markdown list (range(0) 1) or a
// table (2). The row is built, laid out and drawn (build_ms: the mean, and the most).
void firstBuild(benchmark::State& state) {
  const std::string& unit = state.range(0) == 2 ? kTableRow : state.range(0) == 1 ? kMarked : kSentence;
  std::string text = unit == kTableRow ? "| Item | Where | File | Shop |\n|---|---|---|---|\n" : "";
  while (text.size() < static_cast<size_t>(state.range(1)) * 1024) text += unit;
  const TranscriptItem question("u", TranscriptItem::User{}, "Tell me a long story.", false, {});
  double total = 0, most = 0;
  int64_t builds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ChatRun chat("bench");
    TranscriptParts parts;
    parts.chat = &chat;
    auto view = std::make_unique<TranscriptView>(std::move(parts));
    view->resize(420, 560);
    view->show();
    chat.setRunning(true);
    chat.setItems({question});
    tovik::bench::spinFor(400);
    state.ResumeTiming();
    QElapsedTimer clock;
    clock.start();
    chat.setItems({question, TranscriptItem("r", TranscriptItem::Assistant{}, text, false, {})});
    for (int turn = 0; turn < 100 && !view->rowFor("r"); ++turn) QCoreApplication::processEvents();
    view->repaint();
    const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    state.PauseTiming();
    total += ms;
    most = std::max(most, ms);
    ++builds;
    view.reset();
    state.ResumeTiming();
  }
  state.counters["build_ms"] = total / static_cast<double>(std::max<int64_t>(builds, 1));
  state.counters["most_ms"] = most;
  state.counters["kb"] = static_cast<double>(state.range(1));
}

// A finished reply that is a table of about 1,000 rows (the most a reply's row shows), in a
// transcript at the panel's size: its row built (as when the row is built again as the chat
// scrolls back to it; range(0) 0), or the skin changed while it is shown (1: the panel builds
// its transcript anew in the new skin). Reports the GUI thread's longest stall (the largest gap
// between ticks of a 1 ms timer on it) until the whole table is in (stall_ms: the mean of the
// runs, most_stall_ms: the most), and that time (whole_ms).
void settledTable(benchmark::State& state) {
  const bool reskin = state.range(0) == 1;
  std::string text = "| Item | Where | File | Shop |\n|---|---|---|---|\n";
  // A short run only shows the code runs: a few parts.
  const size_t bytes = tovik::bench::shortRun() ? 10'000 : 100'000;
  while (text.size() + kTableRow.size() < bytes) text += kTableRow;
  const TranscriptItem question("u", TranscriptItem::User{}, "Tabulate it all.", false, {});
  const TranscriptItem reply("r", TranscriptItem::Assistant{}, text, false, {});
  double stallTotal = 0, stallMost = 0, wholeTotal = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    ChatRun chat("bench");
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    const auto transcript = [&] {
      TranscriptParts parts;
      parts.chat = &chat;
      auto* made = new TranscriptView(std::move(parts), &window);
      column->addWidget(made);
      return made;
    };
    TranscriptView* view = transcript();
    Skinned::apply(&window, SkinCatalog::skin("midnight", {}));
    window.resize(420, 560);
    window.show();
    chat.setItems({question});
    tovik::bench::spinFor(300);
    // The reply's row (new in either case) with its table all in.
    const auto settled = [&] {
      QWidget* row = view->rowFor("r");
      if (!row) return false;
      const auto texts = row->findChildren<LinkedTextView*>();
      return !texts.empty() && std::ranges::none_of(texts, [](LinkedTextView* t) { return t->rowsWaiting(); });
    };
    if (reskin) {
      chat.setItems({question, reply});
      if (!tovik::bench::spinUntil(settled, 30'000)) state.SkipWithError("the table was not built");
      tovik::bench::spinFor(300);
    }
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
    clock.start();
    ticker.start();
    if (reskin) {
      delete view;
      Skinned::apply(&window, SkinCatalog::skin("paper", {}));
      view = transcript();
    } else {
      chat.setItems({question, reply});
    }
    if (!tovik::bench::spinUntil(settled, 30'000)) state.SkipWithError("the table was not shown whole");
    const double whole = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    // What the last rows leave for the turns after (the transcript laying its rows out again).
    tovik::bench::spinFor(200);
    ticker.stop();
    stallTotal += static_cast<double>(longest) / 1e6;
    stallMost = std::max(stallMost, static_cast<double>(longest) / 1e6);
    wholeTotal += whole;
    ++runs;
  }
  const double n = static_cast<double>(std::max<int64_t>(runs, 1));
  state.counters["stall_ms"] = stallTotal / n;
  state.counters["most_stall_ms"] = stallMost;
  state.counters["aim_stall_ms"] = 50;
  state.counters["whole_ms"] = wholeTotal / n;
  state.counters["rows"] = static_cast<double>(text.size() / kTableRow.size());
}

// The reply's pipeline alone (usage line, shown files, fences, markdown, links) for each
// 16-byte piece into a reply already range(0) KB long, as the row builds it while it
// streams: plain sentences or (range(1)) a markdown list. A piece should cost the same
// however long the reply has grown (us_per_piece).
void pieceBuilt(benchmark::State& state) {
  const size_t before = static_cast<size_t>(state.range(0)) * 1024;
  const std::string& unit = state.range(1) ? kMarked : kSentence;
  std::string text;
  while (text.size() < before + 16 * 4096) text += unit;
  ReplyContent::LinkContext context;
  context.home = "/home/bench";
  context.exists = [](const std::string&) { return false; };
  ReplyContent::BuiltBlocks built;
  size_t end = before;
  (void)ReplyContent::build(std::string_view(text).substr(0, end), false, context, built, true);
  int64_t pieces = 0;
  QElapsedTimer clock;
  clock.start();
  for (auto _ : state) {
    end += 16;
    benchmark::DoNotOptimize(ReplyContent::build(std::string_view(text).substr(0, end), false, context, built, true));
    ++pieces;
  }
  state.counters["us_per_piece"] = static_cast<double>(clock.nsecsElapsed()) / 1e3 / static_cast<double>(pieces);
  state.counters["reply_kb"] = static_cast<double>(before) / 1024.0;
  // The reply's end: a finished reply is read whole once.
  clock.restart();
  benchmark::DoNotOptimize(ReplyContent::build(std::string_view(text).substr(0, end), true, context, built, true));
  state.counters["done_ms"] = static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

}  // namespace

BENCHMARK(pieceBuilt)
    ->ArgNames({"kb", "marked"})
    ->ArgsProduct({{4, 90}, {0, 1}})
    ->Iterations(tovik::bench::shortRun() ? 20 : 500)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(pieceIntoLongReply)
    ->ArgNames({"kb", "marked"})
    ->ArgsProduct({{4, 90}, {0, 1}})
    ->Iterations(tovik::bench::shortRun() ? 20 : 400)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(firstBuild)
    ->ArgNames({"marked", "kb"})
    ->ArgsProduct({{0, 1, 2}, {8}})
    ->Iterations(tovik::bench::shortRun() ? 2 : 30)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(settledTable)
    ->ArgNames({"reskin"})
    ->Arg(0)
    ->Arg(1)
    ->Iterations(tovik::bench::shortRun() ? 1 : 5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(spokenReply)->Arg(16)->Arg(256)->Arg(8192)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(shownReply)
    ->ArgNames({"piece", "accessible", "marked", "mb"})
    ->ArgsProduct({{16, 8192}, {0, 1}, {0, 1}, {0}})
    ->Args({16, 1, 2, 0})
    ->Args({8192, 1, 0, 3})
    ->Args({8192, 1, 1, 3})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

TOVIK_QT_BENCHMARK_MAIN()
