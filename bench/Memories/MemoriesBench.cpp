// Recall and search over a large memory: 100,000 notes (300 with TOVIK_BENCH_SHORT), with
// the p50 and p99 of single queries and the index size on disk as counters.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>

#include <benchmark/benchmark.h>

#include "MemoryKit/Memories.h"

using namespace tovik;

namespace {

struct Corpus {
  std::filesystem::path root;
  std::unique_ptr<Memories> memories;
  std::vector<std::string> vocabulary;

  Corpus() {
    char tmpl[] = "/tmp/tovik-bench-XXXXXX";
    root = mkdtemp(tmpl);
    MemoryKey key;
    memories = std::move(*Memories::open(*MemoryVault::open(root / "Memory", key), root / "MemoryIndex.sqlite"));
    std::mt19937 rng(7);
    for (int i = 0; i < 5000; ++i) {
      std::string w;
      for (int k = 0; k < 4 + static_cast<int>(rng() % 6); ++k) w.push_back(static_cast<char>('a' + rng() % 26));
      vocabulary.push_back(w);
    }
    const int items = std::getenv("TOVIK_BENCH_SHORT") ? 300 : 100000;
    for (int i = 0; i < items; ++i) {
      std::string text;
      for (int k = 0; k < 12; ++k) text += vocabulary[rng() % vocabulary.size()] + " ";
      auto added = memories->add(text, "A1", MemoryItem::Source::typed, {}, false, std::nullopt, false, std::nullopt,
                                 MemoryDate(std::chrono::seconds(1'700'000'000 + i)));
      if (!added) std::abort();
    }
  }
  ~Corpus() {
    memories.reset();
    std::filesystem::remove_all(root);
  }
  std::string query(std::mt19937& rng) const {
    return "what about " + vocabulary[rng() % vocabulary.size()] + " and " + vocabulary[rng() % vocabulary.size()];
  }
};

Corpus& corpus() {
  static Corpus c;
  return c;
}

template <class F>
void timed(benchmark::State& state, F&& query) {
  corpus();  // built before the clock starts
  std::vector<double> micros;
  std::mt19937 rng(11);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(query(rng));
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  std::error_code ec;
  double bytes = 0;
  for (const char* suffix : {"", "-wal"}) {
    auto size = std::filesystem::file_size(corpus().root / (std::string("MemoryIndex.sqlite") + suffix), ec);
    if (!ec) bytes += static_cast<double>(size);
  }
  state.counters["index_MB"] = bytes / (1024.0 * 1024.0);
}

void BM_Recall(benchmark::State& state) {
  timed(state, [](std::mt19937& rng) { return corpus().memories->recall(corpus().query(rng), "A1", 5); });
}
BENCHMARK(BM_Recall)->Unit(benchmark::kMicrosecond);

void BM_Search(benchmark::State& state) {
  timed(state, [](std::mt19937& rng) { return corpus().memories->search(corpus().query(rng), "A1", 20, false); });
}
BENCHMARK(BM_Search)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
