// The entry of the tests of what screen readers are told. The session's accessibility bus is
// started, as on a desktop where a screen reader runs, so that Qt's bridge to screen readers
// is on; every event that reaches the bridge is recorded (the recorder is installed before
// any view's own handler, so it sees what those let through).
#include <QApplication>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include "ScreenReaderEvents.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const pid_t bus = fork();
  if (bus == 0) {
    setsid();
    execl("/usr/libexec/at-spi-bus-launcher", "at-spi-bus-launcher", "--launch-immediately", nullptr);
    _exit(127);
  }
  if (bus < 0) return 1;
  const auto stopBus = [bus] {
    kill(-bus, SIGTERM);
    waitpid(bus, nullptr, 0);
  };
  if (std::system("gdbus wait --session --timeout 10 org.a11y.Bus") != 0) {
    stopBus();
    return 1;
  }
  qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
  int result = 0;
  {
    QApplication app(argc, argv);
    tovik::testing::ToldEvents::install();
    result = RUN_ALL_TESTS();
  }
  stopBus();
  return result;
}
