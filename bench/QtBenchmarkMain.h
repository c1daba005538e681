#pragma once
// The main of a benchmark program that needs a Qt application: on the off-screen platform
// unless a display is chosen.

#include <QApplication>
#include <benchmark/benchmark.h>

#include <cstdlib>

#define TOVIK_QT_BENCHMARK_MAIN() TOVIK_QT_BENCHMARK_MAIN_THEN(static_cast<void>(0))

// The same, with `setup` run once the application stands (what the program does at its start).
#define TOVIK_QT_BENCHMARK_MAIN_THEN(setup)                                                                 \
  int main(int argc, char** argv) {                                                                         \
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1); \
    QApplication app(argc, argv);                                                                           \
    setup;                                                                                                  \
    benchmark::Initialize(&argc, argv);                                                                     \
    benchmark::RunSpecifiedBenchmarks();                                                                    \
    benchmark::Shutdown();                                                                                  \
    return 0;                                                                                               \
  }
