// One sync pass over a memory whose objects are all unchanged since the last pass: 10,000
// objects (300 with TOVIK_BENCH_SHORT set and not "0"). The counter remote_calls shows the pass makes no
// request per unchanged object.
//
// The end of a pass and the start of a sync at 10,000 notes (300 short; the fill writes and
// syncs each note, so 100,000 take too long here, and both costs grow with the count): keeping a
// roster that did not change (every pass ends by keeping the roster), keeping one that did, and
// making the syncer over a state file that records as many objects (done where the sync starts).

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>

#include "MemoryKit/Memories.h"
#include "MemorySync/DeletionLog.h"
#include "MemorySync/InMemoryRemote.h"
#include "MemorySync/MemorySyncer.h"

#include "../ShortRun.h"

using namespace tovik;

namespace {

void BM_UnchangedPass(benchmark::State& state) {
  char tmpl[] = "/tmp/tovik-syncbench-XXXXXX";
  std::filesystem::path root = mkdtemp(tmpl);
  MemoryKey key;
  auto vault = *MemoryVault::open(root / "Memory", key);
  const int objects = tovik::bench::shortRun() ? 300 : 10000;
  for (int i = 0; i < objects; ++i) {
    MemoryItem item("ITEM-" + std::to_string(i), "A1", "note " + std::to_string(i),
                    MemoryDate(std::chrono::seconds(1'700'000'000 + i)), std::nullopt, MemoryItem::Source::typed);
    if (!vault.write(item)) std::abort();
  }
  auto remote = std::make_shared<InMemoryRemote>("user-1");
  auto log = std::make_shared<DeletionLog>(root / "Sync" / "deleted.json");
  MemorySyncer syncer(vault, remote, root / "Sync" / "agreed.json", log);
  if (!syncer.pass(false, false)) std::abort();  // the first pass sends everything

  int64_t calls = 0;
  int64_t passes = 0;
  for (auto _ : state) {
    int64_t before = remote->calls();
    auto report = syncer.pass(false, false);
    if (!report || report->sent != 0) state.SkipWithError("the pass found changes");
    calls += remote->calls() - before;
    ++passes;
  }
  state.counters["objects"] = objects;
  state.counters["remote_calls"] = static_cast<double>(calls) / static_cast<double>(passes);
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_UnchangedPass)->Unit(benchmark::kMillisecond);

int notesAtScale() { return tovik::bench::shortRun() ? 300 : 10'000; }

void BM_PassEndKeepsTheRoster(benchmark::State& state) {
  char tmpl[] = "/tmp/tovik-syncbench-XXXXXX";
  std::filesystem::path root = mkdtemp(tmpl);
  MemoryKey key;
  auto vault = *MemoryVault::open(root / "Memory", key);
  const int notes = notesAtScale();
  for (int i = 0; i < notes; ++i) {
    MemoryItem item("NOTE-" + std::to_string(i), "A1", "note " + std::to_string(i),
                    MemoryDate(std::chrono::seconds(1'700'000'000 + i)), std::nullopt, MemoryItem::Source::typed);
    if (!vault.write(item)) std::abort();
  }
  auto memories = *Memories::open(vault, root / "MemoryIndex.sqlite");
  Roster roster{{Roster::Entry{"A1", "One", std::nullopt}}, {}};
  if (!memories->keep(roster, MemoryDate(std::chrono::seconds(1'700'000'000)))) std::abort();
  const bool changing = state.range(0) != 0;
  int64_t written = 0;
  int64_t round = 0;
  for (auto _ : state) {
    if (changing) roster.entries[0].name = "One " + std::to_string(++round);
    auto kept = memories->keep(roster, MemoryDate(std::chrono::seconds(1'700'000'001 + round)));
    if (!kept) state.SkipWithError("the roster could not be kept");
    written += kept && *kept ? 1 : 0;
  }
  state.SetLabel(changing ? "changed roster" : "unchanged roster");
  state.counters["notes"] = notes;
  state.counters["written"] = static_cast<double>(written);
  memories.reset();
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_PassEndKeepsTheRoster)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_MakingTheSyncerAtScale(benchmark::State& state) {
  char tmpl[] = "/tmp/tovik-syncbench-XXXXXX";
  std::filesystem::path root = mkdtemp(tmpl);
  MemoryKey key;
  auto vault = *MemoryVault::open(root / "Memory", key);
  std::filesystem::create_directories(root / "Sync");
  {
    std::ofstream file(root / "Sync" / "agreed.json");
    file << "{\"account\":\"user-1\",\"agreed\":{";
    for (int i = 0; i < notesAtScale(); ++i) {
      file << (i ? "," : "") << "\"item-NOTE-" << i << "\":{\"version\":\"v-0123456789abcdef0123456789abcdef\",\"stamp\":"
           << 1'700'000'000'000LL + i << "}";
    }
    file << "}}";
  }
  state.counters["state_file_mb"] =
      static_cast<double>(std::filesystem::file_size(root / "Sync" / "agreed.json")) / (1024.0 * 1024.0);
  auto remote = std::make_shared<InMemoryRemote>("user-1");
  auto log = std::make_shared<DeletionLog>(root / "Sync" / "deleted.json");
  for (auto _ : state) {
    MemorySyncer syncer(vault, remote, root / "Sync" / "agreed.json", log);
    benchmark::DoNotOptimize(&syncer);
  }
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_MakingTheSyncerAtScale)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
