// A memory at scale: 100,000 notes (300 when TOVIK_BENCH_SHORT is set and not "0").
//
// Prints, in one run:
// - the add rate (Memories::add, vault and index) over the first and the last adds of the fill,
//   and the index's own put rate near the start and near the end;
// - recall and search p50/p99, each query beside the bare full-text query for the same words
//   on the same database file (its own connection: "SELECT rowid FROM words WHERE words MATCH ?
//   ORDER BY rank LIMIT ?"), with the ratios;
// - finding a kept file by its hash and counting the items that hold a file (what keeping and
//   releasing a file ask the index), p50/p99; every tenth note holds a file;
// - the heap SQLite keeps for the index once it is open (what a launch keeps resident).
//
// The adds between the first and the last go straight into the index through a second
// connection (MemoryIndex::put, as Memories does it), so that a full run takes minutes: each
// real add seals and syncs a vault file, and the vault's cost does not grow with the index.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include <benchmark/benchmark.h>

#include "AssistantCore/UUID.h"
#include "MemoryKit/Memories.h"
#include "MemoryKit/MemoryIndex.h"
#include "MemoryKit/MemoryWords.h"

#include "../ShortRun.h"

using namespace tovik;

namespace {

using tovik::bench::shortRun;

using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Percentiles {
  double p50 = 0;
  double p99 = 0;
};

Percentiles percentiles(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  if (values.empty()) return {};
  return {values[values.size() / 2], values[std::min(values.size() - 1, values.size() * 99 / 100)]};
}

// The bare full-text query on a connection of its own.
class BareQuery {
 public:
  explicit BareQuery(const std::filesystem::path& file) {
    if (sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) std::abort();
    const char* sql = "SELECT rowid FROM words WHERE words MATCH ? ORDER BY rank LIMIT ?";
    if (sqlite3_prepare_v2(m_db, sql, -1, &m_stmt, nullptr) != SQLITE_OK) std::abort();
  }
  ~BareQuery() {
    sqlite3_finalize(m_stmt);
    sqlite3_close(m_db);
  }
  int64_t run(const std::string& match, int64_t limit) {
    sqlite3_reset(m_stmt);
    sqlite3_bind_text(m_stmt, 1, match.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(m_stmt, 2, limit);
    int64_t sum = 0;
    while (sqlite3_step(m_stmt) == SQLITE_ROW) sum += sqlite3_column_int64(m_stmt, 0);
    return sum;
  }

 private:
  sqlite3* m_db = nullptr;
  sqlite3_stmt* m_stmt = nullptr;
};

struct Corpus {
  std::filesystem::path root;
  std::unique_ptr<Memories> memories;
  std::vector<std::string> vocabulary;
  std::mt19937 rng{7};
  double addsPerSecondAtStart = 0;
  double addsPerSecondAtEnd = 0;
  double putsPerSecondAtStart = 0;
  double putsPerSecondAtEnd = 0;
  int64_t items = 0;
  std::vector<std::string> fileIDs;  // of the files held, with their hashes
  std::vector<std::string> hashes;

  Corpus() {
    char tmpl[] = "/tmp/tovik-bench-XXXXXX";
    root = mkdtemp(tmpl);
    MemoryKey key;
    memories = std::move(*Memories::open(*MemoryVault::open(root / "Memory", key), indexFile()));
    for (int i = 0; i < 5000; ++i) {
      std::string w;
      for (int k = 0; k < 4 + static_cast<int>(rng() % 6); ++k) w.push_back(static_cast<char>('a' + rng() % 26));
      vocabulary.push_back(w);
    }
    const int64_t total = shortRun() ? 300 : 100000;
    const int64_t measured = shortRun() ? 50 : 1000;
    addsPerSecondAtStart = addThroughMemories(measured);
    {
      // The index's own share of an add, timed over the first and the last of these puts.
      auto index = *MemoryIndex::open(indexFile());
      const int64_t first = items, last = total - measured;
      Clock::time_point start = Clock::now();
      for (int64_t i = first; i < last; ++i) {
        if (i == last - measured) start = Clock::now();
        MemoryItem item(newUUID(), "A1", note(), date(i), std::nullopt, MemoryItem::Source::typed);
        if (i % 10 == 0) {
          MemoryItem::File file;
          file.id = newUUID();
          file.name = "scan " + std::to_string(i) + ".pdf";
          file.mediaType = "application/pdf";
          file.kind = MemoryItem::File::Kind::pdf;
          file.hash = std::to_string(i) + "-hash";
          fileIDs.push_back(file.id);
          hashes.push_back(*file.hash);
          item.files = {std::move(file)};
        }
        if (!index->put(item, date(i))) std::abort();
        ++items;
        if (i == first + measured - 1)
          putsPerSecondAtStart = static_cast<double>(measured) / std::chrono::duration<double>(Clock::now() - start).count();
      }
      putsPerSecondAtEnd = static_cast<double>(measured) / std::chrono::duration<double>(Clock::now() - start).count();
    }
    addsPerSecondAtEnd = addThroughMemories(measured);
    std::fprintf(stderr, "memory of %lld notes: %.0f adds/s at the start, %.0f adds/s at the end (%.2f times)\n",
                 static_cast<long long>(items), addsPerSecondAtStart, addsPerSecondAtEnd,
                 addsPerSecondAtEnd / addsPerSecondAtStart);
    std::fprintf(stderr, "the index's part: %.0f puts/s at the start, %.0f puts/s at the end (%.2f times)\n",
                 putsPerSecondAtStart, putsPerSecondAtEnd, putsPerSecondAtEnd / putsPerSecondAtStart);
  }
  ~Corpus() {
    memories.reset();
    std::filesystem::remove_all(root);
  }

  std::filesystem::path indexFile() const { return root / "MemoryIndex.sqlite"; }
  static MemoryDate date(int64_t i) { return MemoryDate(std::chrono::seconds(1'700'000'000 + i)); }
  std::string note() {
    std::string text;
    for (int k = 0; k < 12; ++k) text += vocabulary[rng() % vocabulary.size()] + " ";
    return text;
  }
  std::string query(std::mt19937& r) const {
    return "what about " + vocabulary[r() % vocabulary.size()] + " and " + vocabulary[r() % vocabulary.size()];
  }

  double addThroughMemories(int64_t count) {
    const auto start = Clock::now();
    for (int64_t i = 0; i < count; ++i, ++items) {
      if (!memories->add(note(), "A1", MemoryItem::Source::typed, {}, false, std::nullopt, false, std::nullopt,
                         date(items)))
        std::abort();
    }
    return static_cast<double>(count) / std::chrono::duration<double>(Clock::now() - start).count();
  }
};

Corpus& corpus() {
  static Corpus c;
  return c;
}

void BM_Add(benchmark::State& state) {
  Corpus& c = corpus();
  for (auto _ : state) benchmark::DoNotOptimize(c.items);
  state.counters["notes"] = static_cast<double>(c.items);
  state.counters["adds_per_s_start"] = c.addsPerSecondAtStart;
  state.counters["adds_per_s_end"] = c.addsPerSecondAtEnd;
  state.counters["end_over_start"] = c.addsPerSecondAtEnd / c.addsPerSecondAtStart;
  state.counters["index_puts_per_s_start"] = c.putsPerSecondAtStart;
  state.counters["index_puts_per_s_end"] = c.putsPerSecondAtEnd;
}
BENCHMARK(BM_Add)->Iterations(1);

// Each iteration runs `query` and the bare query for the same words, and times both.
template <class F>
void beside(benchmark::State& state, const char* name, int64_t limit, F&& query) {
  Corpus& c = corpus();  // built before the clock starts
  BareQuery bare(c.indexFile());
  std::vector<double> ours, theirs;
  std::mt19937 rng(11);
  for (auto _ : state) {
    const std::string text = c.query(rng);
    const std::string match = *memorywords::match(text);
    auto start = Clock::now();
    benchmark::DoNotOptimize(query(text));
    ours.push_back(micros(Clock::now() - start));
    start = Clock::now();
    benchmark::DoNotOptimize(bare.run(match, limit));
    theirs.push_back(micros(Clock::now() - start));
  }
  const Percentiles a = percentiles(ours), b = percentiles(theirs);
  state.counters["p50_us"] = a.p50;
  state.counters["p99_us"] = a.p99;
  state.counters["bare_p50_us"] = b.p50;
  state.counters["bare_p99_us"] = b.p99;
  state.counters["p50_ratio"] = a.p50 / b.p50;
  state.counters["p99_ratio"] = a.p99 / b.p99;
  std::fprintf(stderr, "%s: p50 %.0f us, p99 %.0f us; bare full-text p50 %.0f us, p99 %.0f us; ratios %.2f and %.2f\n",
               name, a.p50, a.p99, b.p50, b.p99, a.p50 / b.p50, a.p99 / b.p99);
}

int64_t iterations() { return shortRun() ? 20 : 2000; }

void BM_Recall(benchmark::State& state) {
  // Recall asks the index for four times its limit.
  beside(state, "recall", 20, [](const std::string& text) { return corpus().memories->recall(text, "A1", 5); });
}
BENCHMARK(BM_Recall)->Unit(benchmark::kMicrosecond)->Iterations(iterations());

void BM_Search(benchmark::State& state) {
  beside(state, "search", 20,
         [](const std::string& text) { return corpus().memories->search(text, "A1", 20, false); });
}
BENCHMARK(BM_Search)->Unit(benchmark::kMicrosecond)->Iterations(iterations());

// Each iteration finds one held file by its hash and counts the holders of another.
void BM_FileReferences(benchmark::State& state) {
  Corpus& c = corpus();
  auto index = *MemoryIndex::open(c.indexFile());
  std::vector<double> finding, counting;
  std::mt19937 rng(13);
  for (auto _ : state) {
    const size_t which = rng() % c.fileIDs.size();
    auto start = Clock::now();
    auto found = index->file(c.hashes[which], "A1");
    finding.push_back(micros(Clock::now() - start));
    if (!found || !*found) std::abort();
    start = Clock::now();
    auto held = index->holders(c.fileIDs[rng() % c.fileIDs.size()], "A1");
    counting.push_back(micros(Clock::now() - start));
    if (!held || *held != 1) std::abort();
  }
  const Percentiles a = percentiles(finding), b = percentiles(counting);
  state.counters["file_p50_us"] = a.p50;
  state.counters["file_p99_us"] = a.p99;
  state.counters["holders_p50_us"] = b.p50;
  state.counters["holders_p99_us"] = b.p99;
  std::fprintf(stderr, "a file by its hash: p50 %.0f us, p99 %.0f us; its holders: p50 %.0f us, p99 %.0f us\n", a.p50,
               a.p99, b.p50, b.p99);
}
BENCHMARK(BM_FileReferences)->Unit(benchmark::kMicrosecond)->Iterations(iterations());

// Opening the index as a launch does (it reads the whole table once): the heap SQLite still
// holds afterwards, while the index stays open.
void BM_OpenIndex(benchmark::State& state) {
  Corpus& c = corpus();
  int64_t kept = 0;
  for (auto _ : state) {
    const sqlite3_int64 before = sqlite3_memory_used();
    auto index = MemoryIndex::open(c.indexFile());
    if (!index) std::abort();
    kept = sqlite3_memory_used() - before;
  }
  state.counters["heap_kept_bytes"] = static_cast<double>(kept);
  std::fprintf(stderr, "the index of %lld notes, open: %.1f MB of heap kept\n", static_cast<long long>(c.items),
               static_cast<double>(kept) / 1e6);
}
BENCHMARK(BM_OpenIndex)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
