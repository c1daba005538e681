// The local model download against a loopback server speaking Ollama's pull stream: the
// reports of each line, a failure in the middle, refused answers, stopping, and a peer that
// never ends its line.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "TovikKit/setup/OllamaPull.h"
#include "support/TestHTTPServer.h"

namespace tovik::testing {
namespace {

using Report = std::optional<std::optional<double>>;
using Failure = OllamaPull::Failure;

std::optional<double> fraction(double value) { return value; }

TEST(OllamaPullLines, EachLineGivesItsReport) {
  struct Row {
    const char* line;
    Report expected;
  };
  const std::vector<Row> rows{
      {R"({"status":"pulling manifest"})", std::optional<double>()},
      {R"({"status":"pulling","total":200,"completed":50})", fraction(0.25)},
      {R"({"total":200})", fraction(0.0)},
      {R"({"total":0,"completed":5})", std::optional<double>()},
      {R"({"total":100,"completed":150})", fraction(1.5)},  // not clamped
      {R"({"status":"success","total":10,"completed":1})", fraction(1.0)},
      {R"({"error":3,"total":4,"completed":1})", fraction(0.25)},  // a number is no failure
      {R"({"total":"200","completed":50})", std::optional<double>()},
      {"", std::nullopt},
      {"not json", std::nullopt},
      {"[1,2]", std::nullopt},
      {"\"success\"", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(OllamaPull::progress(row.line), row.expected) << row.line;
}

// Serves the lines on api/pull, after `gate` (when set) opens for the line at `holdAt`.
struct PullServer {
  std::vector<std::string> lines;
  int status = 200;
  size_t holdAt = SIZE_MAX;
  std::atomic<bool> gate{false};
  test::TestHTTPServer server{[this](const test::HTTPRequest& request, test::HTTPResponder& out) {
    if (request.path != "/api/pull") return out.respond(404, "no");
    if (status != 200) return out.respondJSON(status, R"({"error":"nope"})");
    out.start(200, {{"Content-Type", "application/x-ndjson"}});
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i == holdAt) {
        while (!gate && !out.stopToken().stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (!out.write(lines[i] + "\n")) return;
    }
    out.finish();
  }};
};

TEST(OllamaPullRun, StreamsReportsInOrderAndSendsTheRequest) {
  PullServer peer;
  peer.lines = {R"({"status":"pulling manifest"})", "garbage", "", R"({"status":"pulling","total":200,"completed":50})",
                R"({"status":"success"})"};
  std::vector<std::optional<double>> heard;
  const auto ended =
      OllamaPull::run("qwen3:4b", peer.server.url() + "/", [&](std::optional<double> f) { heard.push_back(f); });
  ASSERT_TRUE(ended.has_value()) << ended.error().description();
  EXPECT_EQ(heard, (std::vector<std::optional<double>>{std::nullopt, 0.25, 1.0}));
  const auto requests = peer.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/api/pull");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(nlohmann::json::parse(requests[0].body), (nlohmann::json{{"model", "qwen3:4b"}, {"stream", true}}));
}

TEST(OllamaPullRun, AStreamWithoutSuccessStillSucceeds) {
  PullServer peer;
  peer.lines = {R"({"total":4,"completed":4})"};
  int heard = 0;
  EXPECT_TRUE(OllamaPull::run("m", peer.server.url(), [&](std::optional<double>) { ++heard; }).has_value());
  EXPECT_EQ(heard, 1);
}

TEST(OllamaPullRun, AnErrorLineInTheMiddleStopsThePull) {
  PullServer peer;
  peer.lines = {R"({"total":100,"completed":10})", R"({"status":"pulling","error":"disk full"})",
                R"({"status":"success"})"};
  std::vector<std::optional<double>> heard;
  const auto ended = OllamaPull::run("m", peer.server.url(), [&](std::optional<double> f) { heard.push_back(f); });
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error().kind, Failure::Kind::pullFailed);
  EXPECT_EQ(ended.error().description(), "Ollama could not download the model: disk full.");
  EXPECT_EQ(heard, (std::vector<std::optional<double>>{0.1}));
}

TEST(OllamaPullRun, RefusedAnswersAndBadAddressesReadNoLine) {
  PullServer peer;
  peer.status = 404;
  int heard = 0;
  auto count = [&](std::optional<double>) { ++heard; };
  const auto refused = OllamaPull::run("m", peer.server.url(), count);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, Failure::Kind::badServerResponse);
  for (const char* base : {"", "not an address", "ftp://127.0.0.1/", "http://"}) {
    const auto bad = OllamaPull::run("m", base, count);
    ASSERT_FALSE(bad.has_value()) << base;
    EXPECT_EQ(bad.error().kind, Failure::Kind::badURL) << base;
  }
  EXPECT_EQ(heard, 0);
  EXPECT_EQ(peer.server.requests().size(), 1u);
}

TEST(OllamaPullRun, StoppingEndsAPullThatHangs) {
  PullServer peer;
  peer.lines = {R"({"total":100,"completed":10})", R"({"status":"success"})"};
  peer.holdAt = 1;
  std::stop_source stop;
  std::atomic<int> heard = 0;
  std::jthread pull([&] {
    const auto ended = OllamaPull::run("m", peer.server.url(), [&](std::optional<double>) { ++heard; }, stop.get_token());
    EXPECT_FALSE(ended.has_value());
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (heard == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(heard, 1);
  stop.request_stop();
  pull.join();
  peer.gate = true;
  EXPECT_EQ(heard, 1);
}

TEST(OllamaPullRun, AHostilePeerIsBoundedInLineLengthAndSilence) {
  PullServer endless;
  endless.lines = {std::string(200'000, 'x')};
  const auto tooLong = OllamaPull::run("m", endless.server.url(), {});
  ASSERT_FALSE(tooLong.has_value());
  EXPECT_EQ(tooLong.error().kind, Failure::Kind::transport);

  PullServer silent;
  silent.lines = {R"({"total":1,"completed":0})", R"({"status":"success"})"};
  silent.holdAt = 1;
  OllamaPull::Limits limits;
  limits.idle = std::chrono::milliseconds(300);
  const auto quiet = OllamaPull::run("m", silent.server.url(), {}, {}, limits);
  silent.gate = true;
  ASSERT_FALSE(quiet.has_value());
  EXPECT_EQ(quiet.error().kind, Failure::Kind::transport);
}

}  // namespace
}  // namespace tovik::testing
