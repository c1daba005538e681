// CPU time the orb's animation costs per second of wall time, while idle (calm glow),
// idle under reduced motion (nothing moves: no timer may run), and while talking, beside
// a bare Qt window of the same size doing nothing (the floor the event loop sets).
// Runs on the off-screen platform unless a display is chosen. TOVIK_BENCH_SHORT shortens
// each window from 2 s to 0.3 s.

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "QtBenchmarkMain.h"
#include "ShortRun.h"
#include "Storage/Preferences.h"
#include "TovikKit/looks/OrbWindow.h"
#include "TovikKit/looks/Skinned.h"

namespace {

double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

enum class Scene { idle, idleStill, talking };

void orbAnimation(benchmark::State& state, Scene scene) {
  QTemporaryDir home;
  tovik::Preferences defaults(std::filesystem::path(home.path().toStdString()) / "Preferences.json");
  tovik::OrbWindow orb(defaults, {});
  tovik::OrbFacts facts;
  facts.skin = tovik::SkinCatalog::skin("midnight", {});
  facts.mood = scene == Scene::talking ? tovik::AvatarMood::speaking : tovik::AvatarMood::idle;
  orb.view().setFacts(facts);
  tovik::Skinned::setReducesMotion(&orb, scene == Scene::idleStill);
  orb.showOrb();
  // Past the pop-in and the greeting.
  orb.presence().setShownAt(orb.presence().shownAt() - 10);
  orb.presence().setTouchedAt(orb.presence().touchedAt() - 10);
  QApplication::processEvents();
  // Two breaths of the calm glow first (3.2 s each): the pictures kept for its steps are made
  // then, and the window measures the steady state of an orb shown all day.
  {
    QEventLoop settle;
    QTimer::singleShot(tovik::bench::shortRun() ? 300 : 6400, &settle, &QEventLoop::quit);
    settle.exec();
  }

  const int windowMs = tovik::bench::shortRun() ? 300 : 2000;
  for (auto _ : state) {
    const int framesBefore = orb.view().framesDrawn();
    const int ticksBefore = orb.view().ticks();
    const double cpuBefore = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    // The loop sleeps between events, as the app's does.
    QEventLoop loop;
    QTimer::singleShot(windowMs, &loop, &QEventLoop::quit);
    loop.exec();
    const double seconds = wall.elapsed() / 1000.0;
    state.counters["cpu_ms_per_s"] = (cpuSeconds() - cpuBefore) * 1000 / seconds;
    state.counters["frames_per_s"] = (orb.view().framesDrawn() - framesBefore) / seconds;
    state.counters["wakes_per_s"] = (orb.view().ticks() - ticksBefore) / seconds;
    // 1 while a frame is scheduled; under reduced motion that is at most one far-off timer (the doze).
    state.counters["frame_pending"] = orb.view().isAnimating() ? 1 : 0;
  }
  orb.hide();
}

// The same measure over a shown bare window: what an idle Qt program costs anyway.
void bareWindow(benchmark::State& state) {
  QWidget window;
  window.setFixedSize(tovik::OrbView::kFrame, tovik::OrbView::kFrame);
  window.show();
  QApplication::processEvents();
  const int windowMs = tovik::bench::shortRun() ? 300 : 2000;
  for (auto _ : state) {
    const double cpuBefore = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(windowMs, &loop, &QEventLoop::quit);
    loop.exec();
    state.counters["cpu_ms_per_s"] = (cpuSeconds() - cpuBefore) * 1000 / (wall.elapsed() / 1000.0);
  }
}

}  // namespace

BENCHMARK(bareWindow)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(orbAnimation, idle, Scene::idle)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(orbAnimation, idleReducedMotion, Scene::idleStill)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(orbAnimation, talking, Scene::talking)->Iterations(1)->Unit(benchmark::kMillisecond);

TOVIK_QT_BENCHMARK_MAIN()
