#include "Brains/HTTPClientTransport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "BrainTestSupport.h"
#include "support/ProcessThreads.h"
#include "support/TestHTTPServer.h"

namespace tovik {
namespace {

using namespace std::chrono_literals;
using test::HTTPResponder;
using test::TestHTTPServer;

TransportRequest get(const std::string& url, std::chrono::milliseconds timeout = 10s) {
  TransportRequest request;
  request.url = url;
  request.timeout = timeout;
  return request;
}

// Every line until the end, and the failure it ended with, if any.
std::pair<std::vector<std::string>, std::optional<TransportError>> readAll(LineStream& lines) {
  std::vector<std::string> out;
  while (true) {
    auto line = lines.next();
    if (!line) return {out, line.error()};
    if (!*line) return {out, std::nullopt};
    out.push_back(**line);
  }
}

TEST(HTTPClientTransport, SplitsLinesAtEveryBreakAcrossPieces) {
  TestHTTPServer server([](const test::HTTPRequest&, HTTPResponder& r) {
    r.start(200, {{"Content-Type", "text/event-stream"}});
    for (std::string_view piece : {"one\ntw", "o\r", "\nthree\r", "four\r\n\r\n", "\n\nfi", "ve"}) {
      r.write(piece);
      std::this_thread::sleep_for(5ms);
    }
    r.finish();
  });
  HTTPClientTransport transport;
  auto response = transport.stream(get(server.url() + "/s"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  auto [lines, error] = readAll(*response->lines);
  // A run of blank lines comes as one empty line: it ends an event of an event stream.
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three", "four", "", "five"}));
  EXPECT_FALSE(error);
}

// A server streaming nothing but line breaks costs one empty line, not millions of them.
TEST(HTTPClientTransport, AFloodOfBlankLinesComesAsOne) {
  TestHTTPServer server([](const test::HTTPRequest&, HTTPResponder& r) {
    r.start(200, {{"Content-Type", "text/event-stream"}});
    r.write("data: a\n");
    const std::string blanks(1 << 20, '\n');
    for (int i = 0; i < 8 && r.write(blanks); ++i) {
    }
    r.write("\r\n\rdata: b\n\n");
    r.finish();
  });
  HTTPClientTransport transport;
  auto response = transport.stream(get(server.url()));
  ASSERT_TRUE(response);
  auto [lines, error] = readAll(*response->lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"data: a", "", "data: b", ""}));
  EXPECT_FALSE(error);
}

// A server that never ends its line fails the stream once the line passes its bound, after
// the lines before it, and the download stops there.
TEST(HTTPClientTransport, ALineWithoutEndFailsPastItsBound) {
  std::atomic<size_t> sent = 0;
  TestHTTPServer server([&](const test::HTTPRequest&, HTTPResponder& r) {
    r.start(200, {{"Content-Type", "text/event-stream"}});
    r.write("data: first\n\n");
    const std::string piece(1 << 20, 'x');
    while (!r.stopToken().stop_requested() && sent < 4 * LineStream::kMaxLineBytes && r.write(piece)) sent += piece.size();
    r.finish();
  });
  HTTPClientTransport transport;
  auto response = transport.stream(get(server.url()));
  ASSERT_TRUE(response);
  auto [lines, error] = readAll(*response->lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"data: first", ""}));
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, TransportError::failure(BrainError::badResponse("The server sent a line too long to read.")));
  EXPECT_LT(sent.load(), 2 * LineStream::kMaxLineBytes);
  server.stop();
}

TEST(HTTPClientTransport, ErrorStatusComesBackWithItsBody) {
  TestHTTPServer server([](const test::HTTPRequest&, HTTPResponder& r) { r.respond(500, "oops\nmore"); });
  HTTPClientTransport transport;
  auto response = transport.stream(get(server.url()));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 500);
  EXPECT_EQ(readAll(*response->lines).first, (std::vector<std::string>{"oops", "more"}));

  auto whole = transport.data(get(server.url()));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 500);
  EXPECT_EQ(whole->body, "oops\nmore");
}

TEST(HTTPClientTransport, SendsTheRequestAsGiven) {
  TestHTTPServer server([](const test::HTTPRequest&, HTTPResponder& r) { r.respond(200, "{}"); });
  HTTPClientTransport transport;
  TransportRequest request = get(server.url() + "/v1/x?limit=100");
  request.method = "POST";
  request.body = R"({"a":1})";
  request.headers = {{"content-type", "application/json"}, {"x-api-key", "secret"}};
  ASSERT_TRUE(transport.data(request));
  auto received = server.requests().at(0);
  EXPECT_EQ(received.method, "POST");
  EXPECT_EQ(received.target, "/v1/x?limit=100");
  EXPECT_EQ(received.body, R"({"a":1})");
  EXPECT_EQ(received.header("x-api-key"), "secret");
  EXPECT_EQ(received.header("content-type"), "application/json");
}

TEST(HTTPClientTransport, RefusedConnectionIsUnreachableWithHostAndPort) {
  uint16_t port = testing::closedPort();
  HTTPClientTransport transport;
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/chat";
  auto expected = TransportError::failure(BrainError::unreachable("127.0.0.1:" + std::to_string(port)));
  EXPECT_EQ(transport.stream(get(url)).error(), expected);
  EXPECT_EQ(transport.data(get(url)).error(), expected);
}

TEST(HTTPClientTransport, MapsNetworkFailures) {
  using C = net::NetError::Code;
  auto mapped = [](C code, std::string url = "http://example.org:8080/x") {
    return HTTPClientTransport::mapped(net::NetError{code, ""}, url);
  };
  EXPECT_EQ(mapped(C::cannotResolveHost), TransportError::failure(BrainError::unreachable("example.org:8080")));
  EXPECT_EQ(mapped(C::cannotConnect, "https://api.example.org/v1"),
            TransportError::failure(BrainError::unreachable("api.example.org")));
  EXPECT_EQ(mapped(C::cannotConnect, ""), TransportError::failure(BrainError::unreachable("the server")));
  EXPECT_EQ(mapped(C::cancelled), TransportError::cancellation());
  for (C code : {C::badURL, C::tls, C::other}) {
    EXPECT_EQ(mapped(code), TransportError::failure(BrainError::transient()));
  }
  // Still worth a retry, but told as what happened.
  EXPECT_EQ(mapped(C::timedOut), TransportError::failure(BrainError::timedOut()));
  // Not worth a retry: the same server would send as much again.
  EXPECT_EQ(mapped(C::tooLarge), TransportError::failure(BrainError::badResponse("The server sent more than can be read.")));
}

TEST(HTTPClientTransport, StopWhileWaitingForTheHeadIsACancellation) {
  TestHTTPServer server([](const test::HTTPRequest&, HTTPResponder& r) { testing::neverAnswer(r); });
  HTTPClientTransport transport;
  // Each stop lands once the request waits at the server, never before it went out.
  for (bool streamed : {true, false}) {
    std::stop_source stop;
    const size_t before = server.requests().size();
    auto [result, caller] = test::callOnThread([&] {
      return streamed ? transport.stream(get(server.url()), stop.get_token()).error()
                      : transport.data(get(server.url()), stop.get_token()).error();
    });
    for (int i = 0; i < 2000 && server.requests().size() == before; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_GT(server.requests().size(), before);
    ASSERT_TRUE(test::waitUntilAsleep(caller));
    auto started = std::chrono::steady_clock::now();
    stop.request_stop();
    EXPECT_EQ(result.get(), TransportError::cancellation()) << streamed;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  }
}

TEST(HTTPClientTransport, StopWhileWaitingForALineEndsOnlyTheRead) {
  TestHTTPServer server([](const test::HTTPRequest&, HTTPResponder& r) {
    r.start(200, {});
    r.write("first\n");
    testing::neverAnswer(r);
  });
  HTTPClientTransport transport;
  auto response = transport.stream(get(server.url()));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->lines->next().value(), "first");
  std::stop_source stop;
  auto [next, reader] = test::callOnThread([&] { return response->lines->next(stop.get_token()); });
  ASSERT_TRUE(test::waitUntilAsleep(reader));  // the stop lands while the read waits
  stop.request_stop();
  EXPECT_EQ(next.get().error(), TransportError::cancellation());
}

TEST(HTTPClientTransport, SilenceLongerThanTheTimeoutIsTransientAfterTheLinesSoFar) {
  TestHTTPServer server([](const test::HTTPRequest&, HTTPResponder& r) {
    r.start(200, {});
    r.write("a\nb\n");
    testing::neverAnswer(r);
  });
  HTTPClientTransport transport;
  auto response = transport.stream(get(server.url(), 1s));
  ASSERT_TRUE(response);
  auto [lines, error] = readAll(*response->lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(error, TransportError::failure(BrainError::timedOut()));
}

// The time-out is an idle limit: an answer that keeps streaming outlasts it (the whole
// request still has its deadline and its byte cap).
TEST(HTTPClientTransport, AnAnswerThatKeepsStreamingOutlastsTheIdleLimit) {
  TestHTTPServer server([](const test::HTTPRequest&, HTTPResponder& r) {
    r.start(200, {});
    for (int i = 0; i < 20; ++i) {
      r.write("line " + std::to_string(i) + "\n");
      std::this_thread::sleep_for(100ms);
    }
    r.finish();
  });
  HTTPClientTransport transport;
  // Twice as long in all as the limit, but never silent for long.
  auto response = transport.stream(get(server.url(), 1s));
  ASSERT_TRUE(response);
  auto [lines, error] = readAll(*response->lines);
  EXPECT_EQ(lines.size(), 20u);
  EXPECT_FALSE(error);
}

// A deadline bounds the whole exchange: a server that goes silent after the head, and one
// that trickles a line now and then for ever (never idle long enough for the time-out).
TEST(HTTPClientTransport, TheDeadlineEndsAnAnswerThatNeverFinishes) {
  const std::vector<std::pair<std::string, std::function<void(HTTPResponder&)>>> servers = {
      {"silent", [](HTTPResponder& r) {
         r.start(200, {});
         testing::neverAnswer(r);
       }},
      {"trickling", [](HTTPResponder& r) {
         r.start(200, {});
         while (!r.stopToken().stop_requested() && r.write("x\n")) std::this_thread::sleep_for(20ms);
       }},
  };
  for (const auto& [name, serve] : servers) {
    TestHTTPServer server([&](const test::HTTPRequest&, HTTPResponder& r) { serve(r); });
    HTTPClientTransport transport;
    TransportRequest request = get(server.url(), 10s);
    request.deadline = 500ms;
    // Before the first byte of the body, or after some lines: either way the same failure.
    auto response = transport.stream(request);
    const std::optional<TransportError> streamed = response ? readAll(*response->lines).second : response.error();
    EXPECT_EQ(streamed, TransportError::failure(BrainError::timedOut())) << name;
    auto whole = transport.data(request);
    ASSERT_FALSE(whole) << name;
    EXPECT_EQ(whole.error(), TransportError::failure(BrainError::timedOut())) << name;
    server.stop();
  }
}

TEST(HTTPClientTransport, ConnectionLostMidBodyIsTransient) {
  TestHTTPServer server([](const test::HTTPRequest&, HTTPResponder& r) {
    r.start(200, {});
    r.write("kept\nhalf a li");
    std::this_thread::sleep_for(50ms);
    r.abort();
  });
  HTTPClientTransport transport;
  auto response = transport.stream(get(server.url()));
  ASSERT_TRUE(response);
  auto [lines, error] = readAll(*response->lines);
  EXPECT_EQ(lines, std::vector<std::string>{"kept"});
  EXPECT_EQ(error, TransportError::failure(BrainError::transient()));
}

TEST(HTTPClientTransport, DroppingTheLinesStopsTheDownload) {
  auto clientGone = std::make_shared<std::atomic<bool>>(false);
  TestHTTPServer server([clientGone](const test::HTTPRequest&, HTTPResponder& r) {
    r.start(200, {});
    for (int i = 0; i < 1000 && !r.stopToken().stop_requested(); ++i) {
      if (!r.write("tick\n")) {
        *clientGone = true;
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
  });
  HTTPClientTransport transport;
  auto response = transport.stream(get(server.url()));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->lines->next().value(), "tick");
  response->lines.reset();
  for (int i = 0; i < 1000 && !*clientGone; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(*clientGone) << "the server still had a reader";
}

// Quitting with an answer streaming: the reading thread is still at work while the program's
// statics are torn down, and must touch nothing they freed. Fresh process, so the hook below
// is registered before curl is first opened and runs after its teardown.
TEST(HTTPClientTransport, QuittingMidStreamLeavesTheReaderOnLiveState) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Left alive on purpose: they must outlive the exit hooks.
        static auto* more = new std::atomic<bool>(false);
        static auto* server = new TestHTTPServer([](const test::HTTPRequest&, HTTPResponder& r) {
          r.start(200, {{"Content-Type", "text/event-stream"}});
          r.write("data: one\n");
          while (!*more && !r.stopToken().stop_requested()) std::this_thread::sleep_for(5ms);
          r.write("data: two\n");
          r.finish();
        });
        static std::unique_ptr<LineStream>* lines = new std::unique_ptr<LineStream>;
        std::atexit([] {
          *more = true;
          auto line = (*lines)->next();
          std::_Exit(line && *line && **line == "data: two" ? 0 : 3);
        });
        HTTPClientTransport transport;
        auto response = transport.stream(get(server->url()));
        if (!response) std::_Exit(1);
        *lines = std::move(response->lines);
        if ((*lines)->next().value_or(std::nullopt) != "data: one") std::_Exit(2);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tovik
