#include "Brains/ToolExchange.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace tovik {
namespace {

using namespace std::chrono_literals;

ToolResult result(std::string id, std::string output = "ok") { return ToolResult{std::move(id), std::move(output), false}; }

std::future<std::optional<ToolResult>> ask(ToolExchange& exchange, std::string id) {
  return std::async(std::launch::async, [&exchange, id] { return exchange.result(id); });
}

TEST(ToolExchange, StoredResultIsHandedOutOnce) {
  ToolExchange exchange;
  exchange.provide(result("a"));
  EXPECT_EQ(exchange.result("a"), result("a"));
  auto second = ask(exchange, "a");
  EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
  exchange.close();
  EXPECT_EQ(second.get(), std::nullopt);
}

TEST(ToolExchange, WaitersWakeOnlyForTheirId) {
  ToolExchange exchange;
  auto first = ask(exchange, "a");
  auto second = ask(exchange, "a");
  std::this_thread::sleep_for(50ms);
  exchange.provide(result("b"));
  EXPECT_EQ(first.wait_for(100ms), std::future_status::timeout);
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
  std::this_thread::sleep_for(50ms);
  exchange.close();
  EXPECT_EQ(a.get(), std::nullopt);
  EXPECT_EQ(b.get(), std::nullopt);
  EXPECT_EQ(exchange.result("kept"), result("kept"));
  EXPECT_EQ(exchange.result("other"), std::nullopt);  // at once, no wait
}

TEST(ToolExchange, StopEndsAWait) {
  ToolExchange exchange;
  std::stop_source stop;
  auto waiting = std::async(std::launch::async, [&] { return exchange.result("a", stop.get_token()); });
  std::this_thread::sleep_for(50ms);
  stop.request_stop();
  EXPECT_EQ(waiting.get(), std::nullopt);
}

}  // namespace
}  // namespace tovik
