// The memory tools at exit: a call waiting for the window's thread gives up when it is
// stopped or when the application goes, so quitting never waits on it.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "TovikKit/memory/MemoryToolProvider.h"
#include "TovikKit/session/Session.h"
#include "support/ProcessThreads.h"

using namespace std::chrono_literals;

namespace tovik {
namespace {

// Each call runs on a thread of its own while this thread never turns its loop; `meanwhile`
// must end it. Exits the process with `code` when the call does not end.
void endsWhen(MemoryToolProvider& provider, std::stop_token stop, const std::function<void()>& meanwhile, int code) {
  const ToolCall call{"c1", "memory_search", JSONValue::object({{"query", "boat"}})};
  std::atomic<bool> ended = false;
  std::promise<std::string> callerID;
  std::thread caller([&] {
    callerID.set_value(test::currentThreadID());
    (void)provider.run(call, stop);
    ended = true;
  });
  // It answered without the window, or never waited for it.
  if (!test::waitUntilAsleep(callerID.get_future().get()) || ended) std::_Exit(2);
  meanwhile();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!ended && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  if (!ended) std::_Exit(code);
  caller.join();
}

// Run alone, in a process of its own: the other tests keep one application for good.
void callsGiveUpWhenStoppedOrWhenTheApplicationGoes() {
  int argc = 1;
  char name[] = "MemoryToolExitTests";
  char* argv[] = {name, nullptr};
  auto* app = new QCoreApplication(argc, argv);
  MemoryToolProvider provider;  // no session: once the window takes a step, it answers notReady
  std::stop_source stopping;
  endsWhen(provider, stopping.get_token(), [&] { stopping.request_stop(); }, 3);
  endsWhen(provider, {}, [&] { delete app; }, 4);
  // With no application left a call answers at once.
  const ToolCall call{"c2", "memory_search", JSONValue::object({{"query", "boat"}})};
  std::_Exit(provider.run(call, {}) ? 5 : 0);
}

TEST(MemoryToolDeathTest, ACallWaitingForTheWindowEndsWhenStoppedOrWhenTheApplicationGoes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(callsGiveUpWhenStoppedOrWhenTheApplicationGoes(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tovik
