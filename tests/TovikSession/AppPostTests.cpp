#include "TovikKit/session/AppPost.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

using namespace std::chrono_literals;

namespace tovik {
namespace {

// A thread keeps posting while applications come and go; every post must reach a live
// application or be refused. Run alone, in a process of its own: the other tests keep one
// application for good.
void postWhileApplicationsComeAndGo() {
  int argc = 1;
  char name[] = "AppPostTests";
  char* argv[] = {name, nullptr};
  std::atomic<bool> stop = false;
  std::atomic<int> refused = 0;
  std::jthread poster([&] {
    while (!stop) {
      if (!appPost([] {})) ++refused;
    }
  });
  for (int round = 0; round < 30; ++round) {
    auto* app = new QCoreApplication(argc, argv);
    bool ran = false;
    bool late = false;
    if (!appPost([&] { ran = true; })) std::_Exit(2);
    if (!appPostAfter(5ms, [&] { late = true; })) std::_Exit(2);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while ((!ran || !late) && std::chrono::steady_clock::now() < deadline) QCoreApplication::processEvents();
    if (!ran || !late) std::_Exit(3);
    delete app;
    const int before = refused;
    while (refused == before) std::this_thread::yield();
  }
  stop = true;
  poster.join();
  std::_Exit(appPost([] {}) ? 4 : 0);
}

TEST(AppPostDeathTest, PostsReachALiveApplicationOrAreRefusedWhileItGoes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(postWhileApplicationsComeAndGo(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tovik
