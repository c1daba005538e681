// SIGTERM through the real signal handler and the Qt event loop.

#include "TovikKit/shell/QuitSignals.h"

#include <signal.h>

#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include "ShellFixture.h"

namespace tovik::testing {
namespace {

// Runs a loop of its own for `ms`, as a wait or a dialog during the launch does.
void runNestedLoop(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// A logout during the launch, while one of its loops runs, still quits once the main loop runs.
TEST(QuitSignalsTest, ASignalDuringTheLaunchQuitsOnceTheMainLoopRuns) {
  ensureApplication();
  int quits = 0;
  QuitSignals quitting([&] { ++quits; });
  ASSERT_TRUE(quitting.isActive());
  QTimer::singleShot(20, [] { ::raise(SIGTERM); });
  runNestedLoop(200);
  EXPECT_EQ(quits, 0) << "the quit went to a loop of the launch";
  quitting.quitOnceTheLoopRuns();
  runNestedLoop(100);  // stands for the main loop
  EXPECT_EQ(quits, 1);
}

}  // namespace
}  // namespace tovik::testing
