// The line diff of two 10,000-line texts with 1% of the lines changed (rows, counts and the
// added positions from one comparison, what the review computes once per keystroke), the
// worst case of two 10,000-line texts that differ in every line, and GNU diff run on the
// same pair in the same run for comparison (process start included). A short run
// (TOVIK_BENCH_SHORT set and not "0") uses 1,000 lines.
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "../ShortRun.h"
#include "AssistantCore/UUID.h"
#include "Platform/Subprocess.h"
#include "TovikKit/projects/ChangeDiff.h"

namespace {

using tovik::bench::shortRun;

struct Pair {
  std::string before;
  std::string after;
};

// Lines like source code; every hundredth line is rewritten, deleted or doubled.
const Pair& pair() {
  static const Pair made = [] {
    const int lines = shortRun() ? 1000 : 10000;
    std::mt19937 random(42);
    Pair p;
    for (int i = 0; i < lines; ++i) {
      const std::string line = "  value_" + std::to_string(i) + " = compute(" + std::to_string(random() % 997) + ");\n";
      p.before += line;
      switch (i % 100 == 50 ? i / 100 % 3 : -1) {
        case 0: p.after += "  // rewritten " + std::to_string(i) + "\n"; break;
        case 1: break;
        case 2: p.after += line + line; break;
        default: p.after += line;
      }
    }
    return p;
  }();
  return made;
}

void LineDiff(benchmark::State& state) {
  const Pair& p = pair();
  tovik::EditPreview preview{"proj", "big.txt", false, p.before, p.after, 1, {}, {}};
  for (auto _ : state) {
    auto shown = tovik::ChangeDiff::shown(preview, p.after, false);
    benchmark::DoNotOptimize(shown);
  }
  state.SetLabel(shortRun() ? "1,000 lines, 1% changed" : "10,000 lines, 1% changed");
}
BENCHMARK(LineDiff)->Unit(benchmark::kMillisecond);

// Every line differs: the most differences, searched in linear memory.
void LineDiffWorstCase(benchmark::State& state) {
  const int lines = shortRun() ? 1000 : 10000;
  std::string before;
  std::string after;
  for (int i = 0; i < lines; ++i) {
    before += "  old_value_" + std::to_string(i) + " = compute(" + std::to_string(i) + ");\n";
    after += "  new_value_" + std::to_string(i) + " = compute(" + std::to_string(i) + ");\n";
  }
  tovik::EditPreview preview{"proj", "big.txt", false, before, after, 1, {}, {}};
  bool shortest = true;
  for (auto _ : state) {
    auto shown = tovik::ChangeDiff::shown(preview, after, false);
    shortest = shortest && shown.shortest;
    benchmark::DoNotOptimize(shown);
  }
  state.SetLabel(std::string(shortRun() ? "1,000" : "10,000") + " lines, all changed" +
                 (shortest ? "" : ", past the bound"));
}
BENCHMARK(LineDiffWorstCase)->Unit(benchmark::kMillisecond);

void GNUDiff(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("tovik-linediff-" + tovik::newUUID());
  fs::create_directories(folder);
  std::ofstream(folder / "a", std::ios::binary) << pair().before;
  std::ofstream(folder / "b", std::ios::binary) << pair().after;
  for (auto _ : state) {
    auto result = tovik::platform::runProcess("/usr/bin/diff", {(folder / "a").string(), (folder / "b").string()}, {});
    if (!result) state.SkipWithError("diff could not run");
    benchmark::DoNotOptimize(result);
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}
BENCHMARK(GNUDiff)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
