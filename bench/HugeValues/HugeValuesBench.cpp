// What megabytes from the model cost the GUI thread, each reported beside the aim of 50 ms:
// an approval card for a tool call with a 2 MB unbroken argument, its Show All window, the
// review of a proposed change to a file of about 1 MB (pane shown, the bar's counts asked),
// and the press of Undo with a journal of about 20 MB. Each is the time the GUI thread spends
// in the step, until the window is drawn. Runs on the off-screen platform unless a display is
// chosen. TOVIK_BENCH_SHORT uses a 512 KB argument, a 250 KB file and a 5 MB journal.

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "QtBenchmarkMain.h"
#include "ShortRun.h"
#include "TovikKit/chat/ApprovalCardView.h"
#include "TovikKit/chat/LongTextWindow.h"
#include "TovikKit/projects/ChangeDesk.h"
#include "TovikKit/projects/ChangeHistoryPane.h"
#include "TovikKit/projects/ChangeNotice.h"
#include "TovikKit/projects/ChangeReviewPane.h"
#include "TovikKit/session/ProposalSummary.h"

namespace {

using namespace tovik;

constexpr double kAimMs = 50;

void report(benchmark::State& state, double stallMs) {
  state.counters["stall_ms"] = stallMs;
  state.counters["aim_ms"] = kAimMs;
}

// The time `step` keeps the GUI thread, drawing what it shows included.
template <typename Step>
double onGuiThread(Step step) {
  QElapsedTimer clock;
  clock.start();
  step();
  QApplication::processEvents();
  return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

std::string longFile(size_t bytes, bool changed) {
  std::string out;
  for (int i = 0; out.size() < bytes; ++i) {
    const std::string line = "line " + std::to_string(i) + " of a long file, with a few more words\n";
    out += changed && i % 500 == 0 ? "changed " + line : line;
  }
  return out;
}

class Desk final : public ChangeDesk {
 public:
  std::optional<EditPreview> pendingEdit() override { return std::nullopt; }
  std::string assistantName() override { return "Tovik"; }
  void applyEdit(const std::string&) override {}
  void rejectEdit(const std::string&) override {}
  void addNotice(const std::string&) override {}
};

void approvalCardWithA2MBArgument(benchmark::State& state) {
  const size_t size = bench::shortRun() ? 512u << 10 : 2u << 20;
  const ToolCall call{"c1", "upload_blob", JSONValue::object({{"data", std::string(size, 'x')}})};
  // The fonts and the style are loaded once in a run, by whatever card comes first.
  ApprovalCardView(ApprovalCard::general(ToolCall{"c0", "upload_blob", JSONValue::object({{"data", "x"}})}),
                   std::nullopt, [](ApprovalChoice) {})
      .grab();
  for (auto _ : state) {
    std::unique_ptr<ApprovalCardView> card;
    report(state, onGuiThread([&] {
             card = std::make_unique<ApprovalCardView>(ApprovalCard::general(call), std::nullopt,
                                                       [](ApprovalChoice) {});
             card->resize(400, 300);
             card->show();
             card->grab();
             (void)card->spoken();
           }));
  }
}

void showAllOfA2MBArgument(benchmark::State& state) {
  const size_t size = bench::shortRun() ? 512u << 10 : 2u << 20;
  const QString value(static_cast<qsizetype>(size), 'x');
  for (auto _ : state) {
    std::unique_ptr<LongTextWindow> window;
    report(state, onGuiThread([&] {
             window = std::make_unique<LongTextWindow>("Allow?", value);
             window->show();
             window->grab();
           }));
    // Each later part of the text is a turn of its own.
    double longest = 0;
    while (!window->filled()) longest = std::max(longest, onGuiThread([] {}));
    state.counters["part_ms"] = longest;
  }
}

void reviewOfA1MBChange(benchmark::State& state) {
  const size_t size = bench::shortRun() ? 250u << 10 : 985u << 10;
  const EditPreview preview{"proj", "notes.txt", false, longFile(size, false), longFile(size, true), 1, {}, {}};
  Desk desk;
  for (auto _ : state) {
    std::unique_ptr<ChangeReviewPane> pane;
    ProposalSummary summary([] {});
    report(state, onGuiThread([&] {
             (void)ChangeNotice::barDetail(preview, summary.of(preview));
             pane = std::make_unique<ChangeReviewPane>(preview, false, desk);
             pane->resize(700, 600);
             pane->show();
             pane->grab();
           }));
  }
}

void undoWithA20MBJournal(benchmark::State& state) {
  const size_t size = bench::shortRun() ? 250u << 10 : 1u << 20;
  QTemporaryDir folder;
  const std::filesystem::path root = folder.path().toStdString();
  auto journal = std::make_shared<EditJournal>(root / "changes.json");
  journal->setOwner("chat");
  const std::string before = longFile(size, false);
  const std::string after = longFile(size, true);
  // Ten files changed twice over: about 20 MB of texts in the journal.
  for (int i = 0; i < 10; ++i) {
    const auto path = root / ("f" + std::to_string(i) + ".txt");
    std::ofstream(path, std::ios::binary) << after;
    journal->record(path, "proj/f" + std::to_string(i) + ".txt", before, after);
  }
  Desk desk;
  for (auto _ : state) {
    ChangeHistoryPane pane(journal, desk);
    pane.resize(700, 600);
    pane.show();
    QApplication::processEvents();
    QPushButton* undo = nullptr;
    for (QPushButton* button : pane.findChildren<QPushButton*>()) {
      if (button->text() == "Undo") undo = button;
    }
    const size_t count = journal->changeCount();
    report(state, onGuiThread([&] { undo->click(); }));
    // The undo lands before the next round.
    while (journal->changeCount() == count) QApplication::processEvents();
  }
}

}  // namespace

BENCHMARK(approvalCardWithA2MBArgument)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(showAllOfA2MBArgument)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(reviewOfA1MBChange)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(undoWithA20MBJournal)->Unit(benchmark::kMillisecond)->Iterations(1);

TOVIK_QT_BENCHMARK_MAIN();
