// A terminal tab under a flood: the screen text's own speed on `yes` output and on random bytes, and `yes`
// running for ten seconds in a real session shown in its view (resident memory growth, the
// event loop's longest stall, lines shown a second), beside a bare QPlainTextEdit fed the
// same bytes at the same rate. Runs on the off-screen platform unless a display is chosen.
// TOVIK_BENCH_SHORT runs the flood for two seconds.

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "QtBenchmarkMain.h"
#include "ShortRun.h"
#include "TovikKit/terminal/TerminalText.h"
#include "TovikKit/terminal/TerminalView.h"
#include "TovikKit/terminal/Terminals.h"

namespace {

using namespace tovik::terminal;

double residentMB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1048576.0);
}

int floodSeconds() { return tovik::bench::shortRun() ? 2 : 10; }

// The longest time the event loop went without running a zero-time timer.
class StallMeter {
 public:
  StallMeter() {
    m_clock.start();
    QObject::connect(&m_tick, &QTimer::timeout, [this] {
      m_longest = std::max(m_longest, m_clock.restart());
    });
    m_tick.start(0);
  }
  [[nodiscard]] qint64 longest() const { return m_longest; }

 private:
  QTimer m_tick;
  QElapsedTimer m_clock;
  qint64 m_longest = 0;
};

std::string yesChunk(size_t bytes) {
  std::string chunk;
  chunk.reserve(bytes);
  while (chunk.size() + 2 <= bytes) chunk += "y\n";
  return chunk;
}

void screenTextTakesYes(benchmark::State& state) {
  const std::string chunk = yesChunk(32768);
  TerminalText screen;
  for (auto _ : state) screen.takeAll(chunk);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(chunk.size()));
}

// Random bytes, as `cat /dev/urandom` gives: mostly broken UTF-8 among ASCII.
void screenTextTakesRandomBytes(benchmark::State& state) {
  std::string chunk(32768, '\0');
  uint32_t seed = 72;
  for (char& byte : chunk) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<char>(seed >> 24);
  }
  TerminalText screen;
  for (auto _ : state) screen.takeAll(chunk);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(chunk.size()));
}

// Lines a second the terminal took in the last run, for the bare edit to match.
double g_linesPerSecond = 0;

// A terminal tab shown in a panel-sized view, in a home folder of its own.
struct ShownTab {
  QTemporaryDir home;
  Terminals terminals{Terminals::Options{
      [] { return ShellEnvironment::forCommands(ShellEnvironment::processEnvironment()); },
      home.path().toStdString()}};
  TerminalSession* session = terminals.tab(terminals.add());
  TerminalView view{session};
  ShownTab() {
    view.resize(560, 640);
    view.show();
    QApplication::processEvents();
  }
};

// Floods a shown tab with `command`, then stops it: the window's longest stall while it
// floods, and how long the tab still shows it running after Stop.
void floodInTerminal(benchmark::State& state, const std::string& command) {
  for (auto _ : state) {
    ShownTab tab;
    TerminalSession* session = tab.session;
    const double before = residentMB();
    StallMeter stalls;
    QElapsedTimer clock;
    clock.start();
    session->submit(command);
    while (clock.elapsed() < floodSeconds() * 1000) QApplication::processEvents(QEventLoop::AllEvents, 5);
    session->stop();
    QElapsedTimer stopping;
    stopping.start();
    while (session->isRunning() && stopping.elapsed() < 60'000) QApplication::processEvents(QEventLoop::AllEvents, 5);
    state.counters["stop_to_end_ms"] = static_cast<double>(stopping.elapsed());
    state.counters["memory_growth_mb"] = residentMB() - before;
    state.counters["longest_stall_ms"] = static_cast<double>(stalls.longest());
    session->stop();
  }
}

void yesInTerminal(benchmark::State& state) {
  for (auto _ : state) {
    ShownTab tab;
    TerminalSession* session = tab.session;
    const double before = residentMB();
    StallMeter stalls;
    QElapsedTimer clock;
    clock.start();
    session->submit("yes");
    while (clock.elapsed() < floodSeconds() * 1000) QApplication::processEvents(QEventLoop::AllEvents, 5);
    const double seconds = clock.elapsed() / 1000.0;
    state.counters["memory_growth_mb"] = residentMB() - before;
    state.counters["longest_stall_ms"] = static_cast<double>(stalls.longest());
    g_linesPerSecond = static_cast<double>(session->screen().finishedCount()) / seconds;
    state.counters["lines_per_s"] = g_linesPerSecond;
    session->stop();
    session->stop();
  }
}

void yesInPlainTextEdit(benchmark::State& state) {
  const double linesPerSecond = g_linesPerSecond > 0 ? g_linesPerSecond : 100'000;
  for (auto _ : state) {
    QPlainTextEdit edit;
    edit.setReadOnly(true);
    edit.setMaximumBlockCount(static_cast<int>(TerminalText::kLineLimit + 1));
    edit.resize(560, 640);
    edit.show();
    QApplication::processEvents();
    const double before = residentMB();
    StallMeter stalls;
    QElapsedTimer clock;
    clock.start();
    double fed = 0;
    while (clock.elapsed() < floodSeconds() * 1000) {
      // Whatever is due by now, in one insertion, as a reader's chunk would come.
      const double due = linesPerSecond * clock.elapsed() / 1000.0;
      const auto lines = static_cast<size_t>(due - fed);
      if (lines > 0) {
        QTextCursor end(edit.document());
        end.movePosition(QTextCursor::End);
        end.insertText(QString::fromStdString(yesChunk(lines * 2)));
        fed += static_cast<double>(lines);
      }
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const double seconds = clock.elapsed() / 1000.0;
    state.counters["memory_growth_mb"] = residentMB() - before;
    state.counters["longest_stall_ms"] = static_cast<double>(stalls.longest());
    state.counters["lines_per_s"] = fed / seconds;
  }
}

}  // namespace

BENCHMARK(screenTextTakesYes)->Unit(benchmark::kMicrosecond);
BENCHMARK(screenTextTakesRandomBytes)->Unit(benchmark::kMicrosecond);
BENCHMARK(yesInTerminal)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(floodInTerminal, randomBytes, std::string("cat /dev/urandom"))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(floodInTerminal, endlessLine, std::string("yes | tr -d '\\n'"))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(floodInTerminal, longLines, std::string("yes \"$(printf '%05000d' 7)\""))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(yesInPlainTextEdit)->Iterations(1)->Unit(benchmark::kMillisecond);

TOVIK_QT_BENCHMARK_MAIN()
