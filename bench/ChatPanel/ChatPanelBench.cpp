// The chat panel with a long chat: opening a chat of 2,000 items (time to the transcript's
// first paint and to its settled, shown end; memory; rows built), streaming a 20,000-character
// reply into the open panel (redraws and chunks a second) and scrolling from the end to the
// top (steps a second, each painted on screen), each beside a plain QTextEdit holding the same text as a floor.
// Scrolling is also measured up and down over the same few screens, where the panel's rows
// are built already: the end-to-top figure adds the building of every row on the way; and up
// and down over more screens than the panel keeps built, where rows come back into reach; and
// from the end to the top of a chat where every other message of the user's is short.
// Also one build of a reply's content at 128 KB and 1 MB (marked text with a path link every
// few words; ticket keys with tickets counted), and a 1 MB reply streamed into the panel in
// 4 KB chunks (the longest a chunk holds the panel).
// Runs on the off-screen platform unless a display is chosen. TOVIK_BENCH_SHORT opens a
// chat of 200 items and streams a quarter of the reply.

#include <QApplication>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QWindow>
#include <benchmark/benchmark.h>

#include <algorithm>

#include <cstdlib>
#include <ctime>
#include <malloc.h>
#include <sys/resource.h>
#include <fstream>
#include <memory>

#include "BenchSession.h"
#include "QtBenchmarkMain.h"
#include "ShortRun.h"
#include "TovikKit/chat/ChatPanelView.h"
#include "TovikKit/chat/TranscriptRows.h"
#include "TovikKit/chat/TranscriptView.h"
#include "TovikKit/looks/DisplayPipe.h"
#include "TovikKit/transcript/ReplyContent.h"

namespace {

using namespace tovik;

int itemCount() { return tovik::bench::shortRun() ? 200 : 2000; }
constexpr size_t kReply = 20'000;
constexpr size_t kChunk = 20;

double residentMB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1048576.0);
}

// The heap in use, which freed memory kept by the allocator does not hide as it does the
// resident size.
double heapMB() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / 1048576.0;
}

std::string line(int i) {
  return "Message " + std::to_string(i) +
         ": a sentence or two of the kind people write to an assistant, long enough to wrap over a line or "
         "two in the panel.";
}

// Chats of the "mixed" kind: every other message of the user's is a short one that does not
// wrap, so rows taken from the pool go from short texts to long ones and back.
bool mixedChat = false;
// Chats of the "long replies" kind: each reply four times as long, so its opaque bubble takes
// more of the view, as an assistant's replies usually do.
bool longReplies = false;
std::string chatLine(int i) {
  if (mixedChat && i % 4 == 0) return "Thanks, " + std::to_string(i) + "!";
  if (longReplies && i % 2 == 1) return line(i) + " " + line(i) + " " + line(i) + " " + line(i);
  return line(i);
}

// Counts paint events of a widget and everything inside it, and the rows of pixels that
// `scrolled` (the moving content) draws.
class PaintCounter final : public QObject {
 public:
  explicit PaintCounter(QWidget* root, QWidget* scrolled = nullptr) : m_root(root), m_scrolled(scrolled) {
    qApp->installEventFilter(this);
  }
  ~PaintCounter() override { qApp->removeEventFilter(this); }
  int paints = 0;
  long scrolledRows = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      auto* widget = qobject_cast<QWidget*>(watched);
      if (widget && (widget == m_root || m_root->isAncestorOf(widget))) ++paints;
      if (widget && widget == m_scrolled) scrolledRows += static_cast<QPaintEvent*>(event)->region().boundingRect().height();
    }
    return false;
  }

 private:
  QWidget* m_root;
  QWidget* m_scrolled;
};

// A session whose chat in front holds 2,000 items, in a temporary data home.
struct LongChat {
  QTemporaryDir home;
  std::shared_ptr<ConversationStore> conversations;
  std::unique_ptr<Session> session;

  LongChat() {
    const std::filesystem::path folder = home.path().toStdString();
    conversations = std::make_shared<ConversationStore>(folder / "Conversations");
    std::vector<Message> history;
    for (int i = 0; i < itemCount(); ++i) {
      Message message;
      message.role = i % 2 == 0 ? Message::Role::user : Message::Role::assistant;
      message.content = {ContentBlock::text(chatLine(i))};
      history.push_back(std::move(message));
    }
    (void)conversations->saveHistory(history, AppSettings::firstAssistantID);
    SessionParts parts = tovik::bench::sessionParts(folder, conversations);
    session = std::make_unique<Session>(std::move(parts));
  }
};

std::string wholeText() {
  std::string text;
  for (int i = 0; i < itemCount(); ++i) text += chatLine(i) + "\n\n";
  return text;
}

template <typename Predicate>
void spinUntil(Predicate done) {
  (void)tovik::bench::spinUntil(done, 60'000);
}

// Rows that exist as shown widgets (parked ones, out of sight, not counted).
int rowWidgets(QWidget* transcript) {
  int count = 0;
  for (auto* row : transcript->findChildren<TranscriptRow*>()) count += row->isVisible() && !row->parked() ? 1 : 0;
  return count;
}

constexpr int kScrollStep = 120;  // one notch of a mouse wheel

void openPanel(benchmark::State& state) {
  for (auto _ : state) {
    LongChat chat;
    const double before = residentMB();
    QElapsedTimer clock;
    clock.start();
    ChatPanelView view(*chat.session, SkinCatalog::skin("midnight", {}));
    view.resize(420, 640);
    // The view makes its transcript as it is shown; it paints only at the next turn.
    view.show();
    PaintCounter counter(view.transcript());
    spinUntil([&] { return counter.paints > 0; });
    state.counters["first_paint_ms"] = clock.elapsed();
    // Shown: the list has settled at its end and faded in (a fixed 0.22 s of that is the
    // arrival's own pause) and its rows have painted.
    spinUntil([&] { return view.transcript()->arrived(); });
    const int painted = counter.paints;
    spinUntil([&] { return counter.paints > painted; });
    state.counters["shown_ms"] = clock.elapsed();
    state.counters["memory_mb"] = residentMB() - before;
    state.counters["items"] = static_cast<double>(chat.session->front().items().size());
    state.counters["row_widgets"] = rowWidgets(view.transcript());
  }
}

void openTextEdit(benchmark::State& state) {
  const QString text = QString::fromStdString(wholeText());
  for (auto _ : state) {
    const double before = residentMB();
    QElapsedTimer clock;
    clock.start();
    QTextEdit edit;
    edit.setReadOnly(true);
    edit.setPlainText(text);
    PaintCounter counter(&edit);
    edit.resize(420, 640);
    edit.show();
    spinUntil([&] { return counter.paints > 0; });
    state.counters["first_paint_ms"] = clock.elapsed();
    state.counters["shown_ms"] = clock.elapsed();
    state.counters["memory_mb"] = residentMB() - before;
  }
}

double cpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Waits until a window is on screen: until then nothing it paints reaches the display.
void waitExposed(QWidget* widget) {
  spinUntil([widget] { return widget->windowHandle() && widget->windowHandle()->isExposed(); });
}

// Moves the view a wheel notch at a time, up for a negative `notch(step)` and down for a
// positive one, until it gives 0; a step counts once the scrolled viewport has painted it
// (and so the window's picture has gone to the display).
// Context switches of the whole process so far (every thread's, Qt's painting pool among them).
long contextSwitches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

// Bytes the process has written so far, sockets included: at a scroll step nearly all of it is
// the window's picture going to the X server.
double bytesWritten() {
  std::ifstream io("/proc/self/io");
  std::string name;
  double value = 0;
  while (io >> name >> value) {
    if (name == "wchar:") return value;
  }
  return 0;
}

template <typename Notch>
void scrollSteps(benchmark::State& state, QAbstractScrollArea* area, Notch notch) {
  QScrollBar* bar = area->verticalScrollBar();
  PaintCounter counter(area->viewport());
  QElapsedTimer clock;
  clock.start();
  const double cpuBefore = cpuSeconds();
  const long switchesBefore = contextSwitches();
  const double bytesBefore = bytesWritten();
  int steps = 0;
  int unpainted = 0;
  std::vector<qint64> times;  // of each step, in nanoseconds
  for (int move = notch(0); move != 0 && clock.elapsed() < 60'000; move = notch(steps)) {
    const int painted = counter.paints;
    QElapsedTimer limit;
    limit.start();
    bar->setValue(bar->value() + move * kScrollStep);
    while (counter.paints == painted && limit.elapsed() < 1'000) QApplication::processEvents();
    times.push_back(limit.nsecsElapsed());
    unpainted += counter.paints == painted ? 1 : 0;
    ++steps;
  }
  const double seconds = clock.elapsed() / 1000.0;
  state.counters["steps_per_s"] = steps / seconds;
  // The same by the process's processor time, which a busy machine disturbs less.
  state.counters["steps_per_cpu_s"] = steps / std::max(cpuSeconds() - cpuBefore, 1e-6);
  // The median step, which a busy machine's pauses touch least.
  std::sort(times.begin(), times.end());
  state.counters["median_step_us"] = times.empty() ? 0.0 : static_cast<double>(times[times.size() / 2]) / 1000.0;
  state.counters["steps"] = steps;
  state.counters["unpainted_steps"] = unpainted;
  state.counters["paints_per_step"] = static_cast<double>(counter.paints) / std::max(steps, 1);
  state.counters["switches_per_step"] = static_cast<double>(contextSwitches() - switchesBefore) / std::max(steps, 1);
  state.counters["kb_written_per_step"] = (bytesWritten() - bytesBefore) / 1024.0 / std::max(steps, 1);
}

// From the end to the top: every row of the panel is built on the way.
void scrollToTop(benchmark::State& state, QAbstractScrollArea* area) {
  QScrollBar* bar = area->verticalScrollBar();
  scrollSteps(state, area, [bar](int) { return bar->value() > bar->minimum() ? -1 : 0; });
}

// Up ten notches and back, again and again, from the end: after the first round (not
// timed) the panel's rows there are all built, so only moving and drawing is measured.
constexpr int kRoundNotches = 10;
// Up sixty notches and back (a few screens past where the panel keeps rows built): the rows
// that come back into reach were built in an earlier round.
constexpr int kFarNotches = 60;
int toAndFro(int step, int rounds, int notches = kRoundNotches) {
  if (step >= 2 * notches * rounds) return 0;
  return (step / notches) % 2 == 0 ? -1 : 1;
}
void scrollToAndFro(benchmark::State& state, QAbstractScrollArea* area) {
  scrollSteps(state, area, [](int step) { return toAndFro(step, bench::shortRun() ? 2 : 30); });
}
void scrollFarToAndFro(benchmark::State& state, QAbstractScrollArea* area) {
  scrollSteps(state, area, [](int step) { return toAndFro(step, bench::shortRun() ? 1 : 5, kFarNotches); });
}

// The first round, before the timing starts.
void firstRound(QAbstractScrollArea* area, int notches = kRoundNotches) {
  QScrollBar* bar = area->verticalScrollBar();
  for (int step = 0; toAndFro(step, 1, notches) != 0; ++step) {
    bar->setValue(bar->value() + toAndFro(step, 1, notches) * kScrollStep);
    QApplication::processEvents();
  }
  QApplication::processEvents();
}

using Scroll = void (*)(benchmark::State&, QAbstractScrollArea*);

// The panel over the long chat in a skin, shown and settled at its end.
struct ShownPanel {
  LongChat chat;
  ChatPanelView view;

  explicit ShownPanel(const std::string& skin = "midnight") : view(*chat.session, SkinCatalog::skin(skin, {})) {
    view.resize(420, 640);
    view.show();
    spinUntil([&] { return view.transcript() && view.transcript()->arrived(); });
    QApplication::processEvents();
  }
};

// Both sides scroll the same messages by the same steps in a window of the same size, on
// screen, timed the same way; the panel after its arrival's fade has ended. Midnight's graded
// backdrop stays put behind the moving rows; the system skin's plain one moves with them.
void scrollPanelIn(benchmark::State& state, const std::string& skin, Scroll scroll = scrollToTop) {
  for (auto _ : state) {
    state.PauseTiming();
    ShownPanel panel(skin);
    QAbstractScrollArea* area = panel.view.transcript()->scrollArea();
    waitExposed(&panel.view);
    spinUntil([area] { return !area->graphicsEffect(); });
    if (scroll == scrollToAndFro) firstRound(area);
    const double before = residentMB();
    const double heapBefore = heapMB();
    if (scroll == scrollFarToAndFro) firstRound(area, kFarNotches);
    state.ResumeTiming();
    scroll(state, area);
    state.counters["row_widgets"] = rowWidgets(panel.view.transcript());
    // What the rows built and kept on the way cost, from before the first round.
    state.counters["memory_mb"] = residentMB() - before;
    state.counters["heap_mb"] = heapMB() - heapBefore;
  }
}

void scrollPanel(benchmark::State& state) { scrollPanelIn(state, "midnight"); }
void scrollPanelPlain(benchmark::State& state) { scrollPanelIn(state, "system"); }
void scrollPanelToAndFro(benchmark::State& state) { scrollPanelIn(state, "midnight", scrollToAndFro); }
void scrollPanelPlainToAndFro(benchmark::State& state) { scrollPanelIn(state, "system", scrollToAndFro); }
void scrollPanelPlainFarToAndFro(benchmark::State& state) { scrollPanelIn(state, "system", scrollFarToAndFro); }
// Another gradient, with roomy bubbles of larger corners, and a grain: both stay put too.
void scrollPanelSunrise(benchmark::State& state) { scrollPanelIn(state, "sunrise"); }
void scrollPanelSunriseToAndFro(benchmark::State& state) { scrollPanelIn(state, "sunrise", scrollToAndFro); }
void scrollPanelPaper(benchmark::State& state) { scrollPanelIn(state, "paper"); }
void scrollPanelPaperToAndFro(benchmark::State& state) { scrollPanelIn(state, "paper", scrollToAndFro); }
void scrollPanelPlainMixed(benchmark::State& state) {
  mixedChat = true;
  scrollPanelIn(state, "system");
  mixedChat = false;
}

void scrollTextEditBy(benchmark::State& state, Scroll scroll) {
  const QString text = QString::fromStdString(wholeText());
  for (auto _ : state) {
    state.PauseTiming();
    QTextEdit edit;
    edit.setReadOnly(true);
    edit.setPlainText(text);
    edit.resize(420, 640);
    edit.show();
    waitExposed(&edit);
    QScrollBar* bar = edit.verticalScrollBar();
    bar->setValue(bar->maximum());
    QApplication::processEvents();
    if (scroll == scrollToAndFro) firstRound(&edit);
    if (scroll == scrollFarToAndFro) firstRound(&edit, kFarNotches);
    state.ResumeTiming();
    scroll(state, &edit);
  }
}

void scrollTextEdit(benchmark::State& state) { scrollTextEditBy(state, scrollToTop); }
void scrollTextEditToAndFro(benchmark::State& state) { scrollTextEditBy(state, scrollToAndFro); }
void scrollTextEditFarToAndFro(benchmark::State& state) { scrollTextEditBy(state, scrollFarToAndFro); }
void scrollTextEditMixed(benchmark::State& state) {
  mixedChat = true;
  scrollTextEditBy(state, scrollToTop);
  mixedChat = false;
}
void scrollPanelLongReplies(benchmark::State& state) {
  longReplies = true;
  scrollPanelIn(state, "midnight");
  longReplies = false;
}
void scrollTextEditLongReplies(benchmark::State& state) {
  longReplies = true;
  scrollTextEditBy(state, scrollToTop);
  longReplies = false;
}

size_t replyLength() { return bench::shortRun() ? kReply / 4 : kReply; }

// Midnight's graded backdrop is drawn again under every row the list moves; over the system
// skin's plain one a move copies what is on screen.
void streamIntoPanelIn(benchmark::State& state, const std::string& skin) {
  for (auto _ : state) {
    state.PauseTiming();
    ShownPanel panel(skin);
    ChatRun& run = panel.chat.session->front();
    // A reply streams while its chat runs; once the chat stops it is read as finished.
    run.setRunning(true);
    run.appendItem(TranscriptItem("streaming", TranscriptItem::Assistant{}, "", false, {}));
    QApplication::processEvents();
    PaintCounter counter(panel.view.transcript(), panel.view.transcript()->scrollArea()->widget());
    state.ResumeTiming();

    QElapsedTimer clock;
    clock.start();
    std::string reply;
    while (reply.size() < replyLength()) {
      reply += std::string(kChunk - 1, 'a') + ' ';
      std::vector<TranscriptItem> items = run.items();
      items.back().text = reply;
      run.setItems(std::move(items));
      QApplication::processEvents();
    }
    const double seconds = clock.elapsed() / 1000.0;
    state.counters["chunks_per_s"] = (replyLength() / kChunk) / seconds;
    state.counters["redraws_per_s"] = counter.paints / seconds;
    state.counters["redraws"] = counter.paints;
    state.counters["paints_per_chunk"] = static_cast<double>(counter.paints) / static_cast<double>(replyLength() / kChunk);
    // Rows of pixels of the moving content drawn per chunk.
    state.counters["rows_drawn_per_chunk"] = static_cast<double>(counter.scrolledRows) / static_cast<double>(replyLength() / kChunk);
  }
}

void streamIntoPanel(benchmark::State& state) { streamIntoPanelIn(state, "midnight"); }
void streamIntoPanelPlain(benchmark::State& state) { streamIntoPanelIn(state, "system"); }

void streamIntoTextEdit(benchmark::State& state) {
  const QString text = QString::fromStdString(wholeText());
  for (auto _ : state) {
    state.PauseTiming();
    QTextEdit edit;
    edit.setReadOnly(true);
    edit.setPlainText(text);
    edit.resize(420, 640);
    edit.show();
    waitExposed(&edit);
    // At the end, as the panel is: the text edit follows its own cursor.
    edit.moveCursor(QTextCursor::End);
    QApplication::processEvents();
    PaintCounter counter(&edit, edit.viewport());
    state.ResumeTiming();
    QElapsedTimer clock;
    clock.start();
    size_t sent = 0;
    const QString chunk = QString(kChunk - 1, 'a') + ' ';
    while (sent < replyLength()) {
      QTextCursor end(edit.document());
      end.movePosition(QTextCursor::End);
      end.insertText(chunk);
      edit.setTextCursor(end);
      edit.ensureCursorVisible();
      sent += kChunk;
      QApplication::processEvents();
    }
    const double seconds = clock.elapsed() / 1000.0;
    state.counters["chunks_per_s"] = (replyLength() / kChunk) / seconds;
    state.counters["redraws_per_s"] = counter.paints / seconds;
    state.counters["redraws"] = counter.paints;
    state.counters["paints_per_chunk"] = static_cast<double>(counter.paints) / static_cast<double>(replyLength() / kChunk);
    // Rows of pixels of the moving content drawn per chunk.
    state.counters["rows_drawn_per_chunk"] = static_cast<double>(counter.scrolledRows) / static_cast<double>(replyLength() / kChunk);
  }
}

std::string repeated(std::string_view unit, size_t bytes) {
  std::string text;
  text.reserve(bytes + unit.size());
  while (text.size() < bytes) text += unit;
  return text;
}

// One build of the whole reply, as each streamed chunk asks for.
void replyBuild(benchmark::State& state, std::string unit, bool tickets) {
  const std::string text = repeated(unit, static_cast<size_t>(state.range(0)) * 1024);
  ReplyContent::LinkContext context;
  context.tickets = tickets;
  context.home = "/home/u";
  context.roots = {"/home/u/proj"};
  context.exists = [](const std::string& path) { return path == "/home/u/a"; };
  for (auto _ : state) benchmark::DoNotOptimize(ReplyContent::build(text, true, context));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

size_t longReply() { return bench::shortRun() ? 8 * 1024 : 1024 * 1024; }
constexpr size_t kLongChunk = 4096;

void streamLongReplyIntoPanel(benchmark::State& state) {
  const std::string unit = "*x* ~/a ";
  for (auto _ : state) {
    state.PauseTiming();
    ShownPanel panel;
    ChatRun& run = panel.chat.session->front();
    // A reply streams while its chat runs; once the chat stops it is read as finished.
    run.setRunning(true);
    run.appendItem(TranscriptItem("streaming", TranscriptItem::Assistant{}, "", false, {}));
    QApplication::processEvents();
    state.ResumeTiming();
    QElapsedTimer clock, chunk;
    clock.start();
    qint64 longest = 0;
    std::string reply;
    while (reply.size() < longReply()) {
      reply += repeated(unit, kLongChunk);
      chunk.start();
      std::vector<TranscriptItem> items = run.items();
      items.back().text = reply;
      run.setItems(std::move(items));
      QApplication::processEvents();
      longest = std::max(longest, chunk.elapsed());
    }
    const double seconds = clock.elapsed() / 1000.0;
    state.counters["chunks"] = static_cast<double>(longReply() / kLongChunk);
    state.counters["longest_chunk_ms"] = static_cast<double>(longest);
    state.counters["mean_chunk_ms"] = seconds * 1000.0 / static_cast<double>(longReply() / kLongChunk);
  }
}

}  // namespace

// Sizes in KB; a short run (the test command's, in a sanitized build) only shows the code runs.
static void replySizes(benchmark::internal::Benchmark* b, std::initializer_list<int64_t> sizes) {
  if (tovik::bench::shortRun()) {
    b->Arg(16);
    return;
  }
  for (int64_t size : sizes) b->Arg(size);
}

BENCHMARK_CAPTURE(replyBuild, marked_paths, std::string("*x* ~/a "), false)
    ->Apply([](benchmark::internal::Benchmark* b) { replySizes(b, {128, 1024}); })
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(replyBuild, ticket_keys, std::string("ABC-123 "), true)
    ->Apply([](benchmark::internal::Benchmark* b) { replySizes(b, {96, 128, 1024}); })
    ->Unit(benchmark::kMillisecond);
BENCHMARK(streamLongReplyIntoPanel)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(openPanel)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(openTextEdit)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(streamIntoPanel)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(streamIntoPanelPlain)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(streamIntoTextEdit)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(scrollPanel)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(scrollPanelPlain)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(scrollTextEdit)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(scrollPanelToAndFro)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(scrollPanelPlainToAndFro)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(scrollTextEditToAndFro)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(scrollPanelSunrise)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(scrollPanelSunriseToAndFro)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(scrollPanelPaper)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(scrollPanelPaperToAndFro)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(scrollPanelPlainFarToAndFro)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(scrollTextEditFarToAndFro)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(scrollPanelPlainMixed)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(scrollTextEditMixed)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(scrollPanelLongReplies)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(scrollTextEditLongReplies)->Iterations(1)->Unit(benchmark::kMillisecond);

// The connection as the program sets it up.
TOVIK_QT_BENCHMARK_MAIN_THEN(tovik::widenDisplayPipe())
