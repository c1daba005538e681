#include "Brains/ToolExchange.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "support/ProcessThreads.h"

namespace tovik {
namespace {

using namespace std::chrono_literals;

ToolResult result(std::string id, std::string output = "ok") { return ToolResult{std::move(id), std::move(output), false}; }

// Asks on a thread of its own and returns once that thread waits for the result.
std::future<std::optional<ToolResult>> ask(ToolExchange& exchange, std::string id, std::stop_token stop = {}) {
  auto [answer, thread] = test::callOnThread([&exchange, id, stop] { return exchange.result(id, stop); });
  EXPECT_TRUE(test::waitUntilAsleep(thread)) << "the asker did not wait";
  return std::move(answer);
}

bool isReady(const std::future<std::optional<ToolResult>>& answer) {
  return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

TEST(ToolExchange, StoredResultIsHandedOutOnce) {
  ToolExchange exchange;
  exchange.provide(result("a"));
  EXPECT_EQ(exchange.result("a"), result("a"));
  auto second = ask(exchange, "a");  // waits: the result was handed out already
  EXPECT_FALSE(isReady(second));
  exchange.close();
  EXPECT_EQ(second.get(), std::nullopt);
}

TEST(ToolExchange, WaitersWakeOnlyForTheirId) {
  ToolExchange exchange;
  auto first = ask(exchange, "a");
  auto second = ask(exchange, "a");
  // Both wait when "b" arrives; had it woken them with its result, they would not get "a"'s.
  exchange.provide(result("b"));
  exchange.provide(result("a", "shared"));
  EXPECT_EQ(first.get(), result("a", "shared"));
  EXPECT_EQ(second.get(), result("a", "shared"));
  // "b" arrived before anyone asked: it waits for its asker.
  EXPECT_EQ(exchange.result("b"), result("b"));
}

TEST(ToolExchange, CloseWakesEveryWaiterAndKeepsStoredResults) {
  ToolExchange exchange;
  exchange.provide(result("kept"));
  auto a = ask(exchange, "a");
  auto b = ask(exchange, "b");
  exchange.close();
  EXPECT_EQ(a.get(), std::nullopt);
  EXPECT_EQ(b.get(), std::nullopt);
  EXPECT_EQ(exchange.result("kept"), result("kept"));
  EXPECT_EQ(exchange.result("other"), std::nullopt);  // at once, no wait
}

TEST(ToolExchange, StopEndsAWait) {
  ToolExchange exchange;
  std::stop_source stop;
  auto waiting = ask(exchange, "a", stop.get_token());
  stop.request_stop();
  EXPECT_EQ(waiting.get(), std::nullopt);
}

}  // namespace
}  // namespace tovik
