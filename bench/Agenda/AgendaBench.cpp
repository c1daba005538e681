// One beat of the meeting watcher (its alert check, the orb's countdown and the strip's
// headline) with a calendar
// crowded by spam: 5,000 events of today and tomorrow, against a plain day of 20. A beat runs
// every second on the GUI thread, so its cost must not grow with the events far from now.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "QtBenchmarkMain.h"
#include "TovikKit/planner/AgendaWatcher.h"

namespace {

using namespace std::chrono_literals;
using tovik::AgendaEvent;
using tovik::Instant;

class Calendar final : public tovik::AgendaSource {
 public:
  explicit Calendar(std::vector<AgendaEvent> events) : m_events(std::move(events)) {}
  tovik::AgendaAccess status() override { return tovik::AgendaAccess::granted; }
  void ask(std::function<void(tovik::AgendaAccess)> done) override { done(tovik::AgendaAccess::granted); }
  std::vector<AgendaEvent> events(Instant, Instant, std::stop_token) override { return m_events; }

 private:
  std::vector<AgendaEvent> m_events;
};

void beat(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const Instant start = std::chrono::floor<std::chrono::hours>(std::chrono::system_clock::now()) + 2h;
  std::vector<AgendaEvent> events;
  for (int i = 0; i < count; ++i) {
    AgendaEvent event;
    event.id = "spam-" + std::to_string(i) + "@1";
    event.title = "Invitation " + std::to_string(i);
    // Spread over the next 36 hours, in no order.
    event.start = start + std::chrono::seconds((i * 7919) % (36 * 3600));
    event.end = event.start + 30min;
    events.push_back(std::move(event));
  }
  Instant clock = start - 1h;
  tovik::AppSettings settings;
  settings.meetingAlerts = true;
  settings.morningBrief = false;
  tovik::AgendaWatcher watcher({std::make_shared<Calendar>(events), [&] { return settings; }, [&] { return clock; },
                                {"Europe/Berlin", "en_GB"},
                                {[](std::function<void()> job) { job(); }, [](std::function<void()> job) { job(); }},
                                {}, {}});
  watcher.refresh();
  for (auto _ : state) {
    clock += 1s;
    watcher.tick();
    benchmark::DoNotOptimize(watcher.countdown());
    benchmark::DoNotOptimize(watcher.headline());
  }
}
BENCHMARK(beat)->Arg(20)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace

TOVIK_QT_BENCHMARK_MAIN();
