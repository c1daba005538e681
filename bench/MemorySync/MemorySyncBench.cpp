// One sync pass over a memory whose objects are all unchanged since the last pass: 10,000
// objects (300 with TOVIK_BENCH_SHORT set and not "0"). The counter remote_calls shows the pass makes no
// request per unchanged object.

#include <cstdlib>
#include <filesystem>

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

}  // namespace

BENCHMARK_MAIN();
