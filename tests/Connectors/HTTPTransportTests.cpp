/*
 * Tests the HTTP transport against a local server whose handler is swapped per case, then through
 * full sessions with real peer processes. The first tests cover which addresses are accepted and
 * how a reply is picked out of an event stream. The later ones follow a call from authorization
 * through the request headers to the answer, and check how it ends when the server fails, stalls,
 * trickles, sends too much or leaves the answer open. Session state is followed from the first
 * reply to the closing DELETE. Handlers run beside the test, so what they share with it is locked
 * or atomic.
 */
#include "Connectors/HTTPTransport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Connectors/ConnectionAddress.h"
#include "Connectors/MCPSession.h"
#include "Connectors/WebSender.h"
#include "PeerProcess.h"
#include "Peers.h"
#include "support/ProcessThreads.h"
#include "support/TestHTTPServer.h"

namespace tovik {
namespace {

using namespace std::chrono_literals;

struct AddressRow {
  const char* name;
  const char* text;
  // The address as it should be kept, or empty when it must be refused.
  std::optional<std::string> expected;
};

class ConnectionAddressTest : public ::testing::TestWithParam<AddressRow> {};

TEST_P(ConnectionAddressTest, AcceptsHttpsAndLoopbackHttpOnly) {
  EXPECT_EQ(ConnectionAddress::url(GetParam().text), GetParam().expected);
}

// Surrounding blanks are removed but the letters keep their case. Plain http is accepted for
// loopback hosts and refused for a private network address as well as a public one.
INSTANTIATE_TEST_SUITE_P(
    Rows, ConnectionAddressTest,
    ::testing::Values(AddressRow{"https_upper_scheme_padded", "  HTTPS://Example.com/mcp \n", "HTTPS://Example.com/mcp"},
                      AddressRow{"http_localhost", "http://localhost:8080/mcp", "http://localhost:8080/mcp"},
                      AddressRow{"http_v4_loopback", "http://127.0.0.1:9/x", "http://127.0.0.1:9/x"},
                      AddressRow{"http_v6_loopback", "http://[::1]:8080/mcp", "http://[::1]:8080/mcp"},
                      AddressRow{"http_private_network", "http://192.168.1.2/mcp", std::nullopt},
                      AddressRow{"http_public_host", "http://example.com/mcp", std::nullopt},
                      AddressRow{"other_scheme", "ftp://example.com/", std::nullopt},
                      AddressRow{"https_without_host", "https:///mcp", std::nullopt},
                      AddressRow{"host_and_port_only", "example.com:443", std::nullopt},
                      AddressRow{"not_a_url", "https://exa mple.com", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

JSONValue request(int id, const char* method) {
  return JSONValue::object({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}});
}

TEST(HTTPTransportEvents, FindsTheReplyAmongEvents) {
  // The first event's "id: 1" belongs to the event stream and is not a JSON-RPC id. The second
  // event splits its JSON over two data lines, one without a space after the colon, which must be
  // joined before parsing; the comment and retry lines carry no data.
  const std::string stream =
      "event: message\r\nid: 1\r\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\"}\r\n\r\n"
      ": comment\r\nretry: 10\r\ndata:{\"jsonrpc\":\"2.0\",\"id\":7,\r\ndata: \"result\":{\"ok\":true}}\r\n\r\n";
  auto found = HTTPTransport::reply(JSONValue(7), stream);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->get("result")->serialized(), R"({"ok":true})");
  // Ids are compared with their type, so the string "7" does not match the number 7.
  EXPECT_FALSE(HTTPTransport::reply(JSONValue("7"), stream).has_value());
  EXPECT_FALSE(HTTPTransport::reply(JSONValue(8), stream).has_value());
}

class HTTPTransportTest : public ::testing::Test {
 protected:
  using Handler = std::function<void(const test::HTTPRequest&, test::HTTPResponder&)>;
  std::mutex handlerLock;
  // Declared before the server, so it outlives the server that calls it.
  Handler current;  // guarded by handlerLock
  test::TestHTTPServer server{[this](const test::HTTPRequest& r, test::HTTPResponder& out) {
    Handler handler;
    {
      std::lock_guard guard(handlerLock);
      // Copied under the lock and run outside it: a handler that blocks for a whole test would
      // otherwise keep handle() from installing the next one.
      handler = current;
    }
    handler(r, out);
  }};

  void handle(Handler handler) {
    std::lock_guard guard(handlerLock);
    current = std::move(handler);
  }
  std::shared_ptr<WebSender> sender = std::make_shared<WebSender>();

  // Builds a transport to the test server. The long default limit lets a test that passes none
  // show that something else ended its call.
  HTTPTransport transport(HTTPTransport::Authorization authorization = {},
                          std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    return HTTPTransport(server.url() + "/mcp", sender, std::move(authorization), HTTPTransport::Options{timeout});
  }
};

TEST_F(HTTPTransportTest, LearnsSessionAndVersionAndSendsThemLater) {
  handle([](const test::HTTPRequest& r, test::HTTPResponder& out) {
    // Must be tested before the next case, because "notifications/initialized" contains
    // "initialize" as well. The empty session id is sent to see whether it overwrites the one
    // already learned.
    if (r.body.find("notifications/") != std::string::npos) return out.respond(202, "", {{"Mcp-Session-Id", ""}});
    if (r.body.find("initialize") != std::string::npos) {
      return out.respond(200, R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18"}})",
                         {{"Content-Type", "application/json"}, {"Mcp-Session-Id", "S1"}});
    }
    // The mixed case and the charset parameter check that the stream is still recognised by its
    // media type.
    out.respond(200, "event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":3,\"result\":{}}\n\n",
                {{"Content-Type", "Text/Event-Stream; charset=utf-8"}});
  });
  auto t = transport([](std::stop_token) -> std::expected<std::optional<std::string>, MCPError> { return "Bearer abc"; });
  ASSERT_TRUE(t.send(request(1, "initialize"), {}).has_value());
  auto notified = t.send(JSONValue::object({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}), {});
  ASSERT_TRUE(notified.has_value());
  // A notification has no reply, so success comes back as a result that holds nothing.
  EXPECT_FALSE(notified->has_value());
  EXPECT_EQ(t.sessionID(), "S1");  // the empty id on the 202 did not replace it
  ASSERT_TRUE(t.send(request(3, "tools/list"), {}).has_value());

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  // Nothing has been learned before the first answer, so the first request carries neither a
  // session nor a version.
  EXPECT_EQ(requests[0].header("mcp-session-id"), "");
  EXPECT_EQ(requests[0].header("mcp-protocol-version"), "");
  EXPECT_EQ(requests[0].header("accept"), "application/json, text/event-stream");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer abc");
  for (size_t i : {1u, 2u}) {
    EXPECT_EQ(requests[i].header("mcp-session-id"), "S1");
    EXPECT_EQ(requests[i].header("mcp-protocol-version"), "2025-06-18");
  }

  t.close();
  t.close();  // the id is forgotten: the second close sends nothing
  requests = server.requests();
  // Three posts and one DELETE; a fifth request would mean the second close still knew the
  // session.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[3].method, "DELETE");
  EXPECT_EQ(requests[3].header("mcp-session-id"), "S1");
}

// A server that never answers the closing DELETE: the closing ends at its own short limit,
// or at once on its stop, and forgets the session either way.
TEST_F(HTTPTransportTest, ClosingAServerThatNeverAnswersEndsAtItsLimitOrItsStop) {
  std::mutex lock;
  std::condition_variable_any arrived;
  int deletes = 0;  // guarded by lock
  handle([&](const test::HTTPRequest& r, test::HTTPResponder& out) {
    if (r.method != "DELETE") {
      // Hands out a session id, since closing without one sends no DELETE and there would be
      // nothing to wait for.
      return out.respond(200, R"({"jsonrpc":"2.0","id":1,"result":{}})",
                         {{"Content-Type", "application/json"}, {"Mcp-Session-Id", "S1"}});
    }
    std::unique_lock guard(lock);
    ++deletes;
    arrived.notify_all();
    // The condition is never true, so the handler leaves only when the server stops.
    arrived.wait(guard, out.stopToken(), [] { return false; });
  });
  auto limited = HTTPTransport(server.url() + "/mcp", sender, {}, HTTPTransport::Options{.closeTimeout = 300ms});
  ASSERT_TRUE(limited.send(request(1, "initialize"), {}));
  limited.close();
  EXPECT_FALSE(limited.sessionID());

  // The default limit is far longer than the test waits: only the stop ends this one.
  auto stopped = transport();
  ASSERT_TRUE(stopped.send(request(1, "initialize"), {}));
  std::stop_source stop;
  std::thread quitter([&] {
    std::unique_lock guard(lock);
    // The first transport's close already counted one DELETE. The second count shows that this
    // close has reached the server, so the stop arrives while it waits there.
    arrived.wait(guard, [&] { return deletes == 2; });
    stop.request_stop();
  });
  stopped.close(stop.get_token());
  quitter.join();
  EXPECT_FALSE(stopped.sessionID());
  // Stopped while the lock, the condition and the counter still exist, because the blocked
  // handlers hold references to them.
  server.stop();
}

TEST_F(HTTPTransportTest, FailingAnswersBecomeTheirErrors) {
  struct Row {
    const char* name;
    int status;
    test::HTTPResponder::Headers headers;
    const char* body;
    MCPError error;
  };
  // A 401 and a 403 both ask for sign-in and pass on the challenge, empty when the header is
  // absent. The 302 and the 500 keep their status in the error, and a 200 whose body holds no
  // usable reply to id 1 is a bad reply.
  const std::vector<Row> rows = {
      {"unauthorized_without_header", 401, {}, "", MCPError::unauthorized("")},
      {"forbidden_with_challenge", 403, {{"WWW-Authenticate", "Bearer scope=\"x\""}}, "", MCPError::unauthorized("Bearer scope=\"x\"")},
      {"redirect_not_followed", 302, {{"Location", "/elsewhere"}}, "", MCPError::unreachable(302)},
      {"server_error", 500, {}, "oops", MCPError::unreachable(500)},
      {"json_that_is_not", 200, {{"Content-Type", "application/json"}}, "{nope", MCPError::badReply()},
      {"stream_answering_another_id", 200, {{"Content-Type", "text/event-stream"}},
       "data: {\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{}}\n\n", MCPError::badReply()},
  };
  for (const auto& row : rows) {
    handle([status = row.status, body = std::string(row.body), headers = row.headers](const test::HTTPRequest&, test::HTTPResponder& out) { out.respond(status, body, headers); });
    auto t = transport();
    auto result = t.send(request(1, "ping"), {});
    ASSERT_FALSE(result.has_value()) << row.name;
    EXPECT_EQ(result.error(), row.error) << row.name;
  }
}

TEST_F(HTTPTransportTest, AuthorizationFailureSendsNothing) {
  handle([](const test::HTTPRequest&, test::HTTPResponder& out) { out.respond(200, "{}"); });
  auto t = transport([](std::stop_token) -> std::expected<std::optional<std::string>, MCPError> {
    return std::unexpected(MCPError::unauthorized(""));
  });
  EXPECT_EQ(t.send(request(1, "ping"), {}).error(), MCPError::unauthorized(""));
  // The authorization is asked for before anything goes out, so its error ends the call with no
  // request made.
  EXPECT_TRUE(server.requests().empty());
}

// Stops the call once the server has been asked and every other thread waits: the stop
// lands while the call waits on the server, not before it was sent.
void stopOnceAsked(const std::atomic<bool>& asked, std::stop_source& stop) {
  // Bounds the wait for the handler, so a call that never reaches the server fails the test
  // instead of hanging it.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!asked && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // The current thread is left out because it is the one looking and cannot be asleep.
  EXPECT_TRUE(test::waitUntilAllAsleep({test::currentThreadID()})) << "the call never waited on the server";
  stop.request_stop();
}

TEST_F(HTTPTransportTest, AServerThatDiesOrNeverAnswersEndsTheCall) {
  // Breaks the connection after a good status and a whole notification. Neither counts as a reply,
  // so the call must report the lost server.
  handle([](const test::HTTPRequest&, test::HTTPResponder& out) {
    out.start(200, {{"Content-Type", "text/event-stream"}});
    out.write("data: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\"}\n\n");
    out.abort();
  });
  auto dying = transport();
  EXPECT_EQ(dying.send(request(1, "tools/call"), {}).error(), MCPError::unreachable());

  std::atomic<bool> asked = false;
  handle([&](const test::HTTPRequest&, test::HTTPResponder& out) {
    asked = true;
    while (!out.stopToken().stop_requested()) std::this_thread::sleep_for(20ms);
  });
  // The handler sends nothing at all, so the 700 ms limit is what ends this call; the 10 seconds
  // below leave room for a slow machine.
  auto silent = transport({}, 700ms);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(silent.send(request(1, "tools/call"), {}).error(), MCPError::unreachable());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

  // The silent call left this true. Without the reset the canceller could stop the next call
  // before the server had seen it.
  asked = false;
  std::stop_source stop;
  std::thread canceller([&] { stopOnceAsked(asked, stop); });
  // The 60 second default is far off, so the stop decides the outcome, and it is reported as
  // cancelled, not as an unreachable server.
  EXPECT_EQ(transport().send(request(2, "tools/call"), stop.get_token()).error(), MCPError::cancelled());
  canceller.join();
  EXPECT_TRUE(asked) << "the stop came before the call was sent";
  server.stop();
}

// A server that trickles its answer a byte at a time, never idle for long, is held to the
// call's whole time limit; a stop ends the call at once, however the server trickles.
TEST_F(HTTPTransportTest, ATricklingServerIsHeldToTheCallsLimit) {
  std::atomic<bool> asked = false;
  handle([&](const test::HTTPRequest&, test::HTTPResponder& out) {
    asked = true;
    // Blanks before a JSON value are allowed, so this answer would be accepted in the end by a
    // client that waited for it.
    const std::string reply = R"({"jsonrpc":"2.0","id":1,"result":{}})";
    out.start(200, {{"Content-Type", "application/json"}});
    // About six seconds of trickling, then a whole reply.
    for (int i = 0; i < 60 && !out.stopToken().stop_requested(); ++i) {
      // A failed write means the client has gone, which ends the handler early.
      if (!out.write(" ")) return;
      std::this_thread::sleep_for(100ms);
    }
    if (out.write(reply)) out.finish();
  });
  // Bytes arrive about every 100 ms, so a limit on idle time alone would not end the call; 700 ms
  // for the whole call does.
  auto limited = transport({}, 700ms);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(limited.send(request(1, "tools/call"), {}).error(), MCPError::unreachable());
  // Five seconds is less than the trickling takes, so passing shows that the call did not wait for
  // the answer's end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

  asked = false;
  std::stop_source stop;
  std::thread canceller([&] { stopOnceAsked(asked, stop); });
  const auto sent = std::chrono::steady_clock::now();
  EXPECT_EQ(transport().send(request(1, "tools/call"), stop.get_token()).error(), MCPError::cancelled());
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 5s);
  canceller.join();
  EXPECT_TRUE(asked) << "the stop came before the call was sent";
  server.stop();
}

// A server that answers more than can be used, whole or as an event stream without end, is
// cut off as the answer arrives, and the call says the service sent too much (it did answer).
// What the server got to send shows what was held: the answer is never taken whole.
TEST_F(HTTPTransportTest, AnAnswerTooLargeIsCutOffAsItArrives) {
  // Over a thousand bytes each, so an endless run of them reaches the limit quickly although no
  // single one is large.
  const std::string notification = "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\","
                                   "\"params\":{\"progress\":1,\"message\":\"" + std::string(1000, 'n') + "\"}}\n\n";
  const std::string reply = R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"OK"}]}})";
  struct Row {
    const char* name;
    const char* type;
    std::string head;     // sent once first
    std::string repeated; // then sent again and again until `bytes` in all
    std::string tail;     // then sent to close the answer
    uint64_t bytes;       // 0: without end
    bool answered;
  };
  // 40 MiB, which is 640 of the 64 KiB pieces used below.
  const uint64_t big = 40ull << 20;
  // The first two rows are a single oversized value, once as a body and once as one event. The
  // third has small events but no end, and the last sends about 1 MiB of notifications before a
  // real reply, which must still be found.
  const std::vector<Row> rows = {
      {"json_body_too_large", "application/json",
       R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":")", std::string(64 << 10, 'w'),
       R"("}]}})", big, false},
      {"one_event_too_large", "text/event-stream",
       R"(data: {"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":")", std::string(64 << 10, 'w'),
       "\"}]}}\n\n", big, false},
      {"notifications_without_end", "text/event-stream", "", notification, "", 0, false},
      {"reply_after_some_notifications", "text/event-stream", "", notification, "data: " + reply + "\n\n",
       1ull << 20, true},
  };
  for (const auto& row : rows) {
    std::atomic<uint64_t> sent = 0;
    handle([&](const test::HTTPRequest&, test::HTTPResponder& out) {
      out.start(200, {{"Content-Type", row.type}});
      if (!out.write(row.head)) return;
      sent += row.head.size();
      // With bytes at 0 the loop runs until a write fails or the server stops. Otherwise it ends
      // with the first piece that brings the total, head included, up to bytes.
      while ((row.bytes == 0 || sent < row.bytes) && !out.stopToken().stop_requested()) {
        if (!out.write(row.repeated)) return;
        sent += row.repeated.size();
      }
      if (out.write(row.tail)) out.finish();
    });
    auto t = transport();
    auto result = t.send(request(1, "tools/call"), {});
    if (row.answered) {
      ASSERT_TRUE(result.has_value()) << row.name;
      ASSERT_TRUE(*result) << row.name;
      EXPECT_TRUE((*result)->get("result")) << row.name;
      continue;
    }
    // Handled apart because asking a successful result for its error is not allowed; the byte
    // count then shows how much was accepted.
    if (result.has_value()) {
      ADD_FAILURE() << row.name << ": taken whole, " << sent.load() << " bytes";
      continue;
    }
    // The same code as for an unreadable reply, told apart by its text.
    EXPECT_EQ(result.error(), (MCPError{MCPError::Code::badReply, "The server sent more than can be read.", {}}))
        << row.name;
    EXPECT_EQ(result.error().description(), "The server sent more than can be read.") << row.name;
    // The bound, plus what the loopback's buffers hold once the client stops reading.
    EXPECT_LT(sent.load(), HTTPTransport::kMaxAnswerBytes + (12u << 20)) << row.name;
  }
  server.stop();
}

// A server that sends its reply and keeps the answer open ends the call as soon as the reply is
// whole: as an event (a notification and another call's reply before it, the reply cut across
// writes), or as a JSON body whose strings hold braces.
TEST_F(HTTPTransportTest, AReplyInAnAnswerLeftOpenEndsTheCallAtOnce) {
  struct Row {
    const char* name;
    const char* type;
    std::vector<std::string> pieces;
    std::string idle;  // sent now and then after the pieces
  };
  // The stream row puts a reply to id 2 before the wanted one and mixes line endings; its event is
  // complete only with the last piece, the blank line. In the JSON row the string s holds braces,
  // a bracket and an escaped quote, which must not be taken for structure when looking for the end
  // of the body.
  const std::vector<Row> rows = {
      {"event_stream", "text/event-stream",
       {"event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\"}\n\n",
        "data: {\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{}}\r\n\r\n", "data: {\"jsonrpc\":\"2.0\",\"id\":1,",
        "\"result\":{\"ok\":true}}\n", "\n"},
       ": still here\n\n"},
      {"json_body", "application/json",
       {"{\"jsonrpc\":\"2.0\",\"id\":1,", "\"result\":{\"ok\":true,\"s\":\"}]\\\"{\"}", "}"}, " "},
  };
  for (const auto& row : rows) {
    handle([&](const test::HTTPRequest&, test::HTTPResponder& out) {
      out.start(200, {{"Content-Type", row.type}});
      for (const auto& piece : row.pieces) {
        if (!out.write(piece)) return;
        // The pause makes it likely that the pieces reach the client in separate reads, so the
        // reply has to be put together from parts.
        std::this_thread::sleep_for(20ms);
      }
      // Held open until the client goes or the server stops.
      while (!out.stopToken().stop_requested() && out.write(row.idle)) std::this_thread::sleep_for(100ms);
    });
    // This answer does not end while the client stays, so a client waiting for its end would run
    // into the 30 seconds and fail. A successful result is therefore the proof that the call ended
    // with the reply.
    auto t = transport({}, 30s);
    auto result = t.send(request(1, "tools/call"), {});
    ASSERT_TRUE(result.has_value()) << row.name << ": " << result.error().description();
    ASSERT_TRUE(*result) << row.name;
    EXPECT_EQ((*result)->get("result")->get("ok")->serialized(), "true") << row.name;
  }
  server.stop();
}

TEST(HTTPTransportEverything, ReferenceServerOverStreamableHTTP) {
  if (!test::peersInstalled()) GTEST_SKIP() << "npm peers missing: run scripts/install-deps";
  const auto peers = test::peersFolder();
  // Port 0 asks the system for a free port, and the one chosen is read back from what the process
  // prints, so parallel runs do not collide.
  test::PeerProcess everything(
      {test::nodePath(), "--import", (peers / "loopback-listen.mjs").string(),
       (peers / "node_modules/@modelcontextprotocol/server-everything/dist/index.js").string(), "streamableHttp"},
      {"PORT=0"});
  auto port = everything.value("TOVIK_PORT");
  ASSERT_TRUE(port.has_value()) << everything.log();
  const std::string address = "http://127.0.0.1:" + *port + "/mcp";

  auto raw = std::make_unique<HTTPTransport>(address, std::make_shared<WebSender>(), HTTPTransport::Authorization{});
  // The session takes ownership in the next line. This pointer is kept to look at the transport's
  // state and is valid as long as the session holds it.
  HTTPTransport* transport = raw.get();
  MCPSession session(std::move(raw));
  auto tools = session.start();
  ASSERT_TRUE(tools.has_value()) << tools.error().description();
  EXPECT_GE(tools->size(), 10u);
  EXPECT_TRUE(transport->sessionID().has_value());
  EXPECT_EQ(transport->protocolVersion(), "2025-06-18");

  // The umlaut checks that text outside ASCII survives both directions. On an error the "?" makes
  // the comparison fail instead of throwing.
  EXPECT_EQ(session.call("echo", JSONValue::object({{"message", "über"}})).value_or("?"), "Echo: über");
  // A text where a number is expected: the server answers the call, and the refusal must come back
  // as the tool's failure with its message, not as a transport error.
  auto failed = session.call("get-sum", JSONValue::object({{"a", "x"}, {"b", 1}}));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, MCPError::Code::toolFailed);
  EXPECT_NE(failed.error().text.find("Input validation error"), std::string::npos);
  // Progress notifications come before the result in the same stream.
  auto slow = session.call("trigger-long-running-operation", JSONValue::object({{"duration", 1}, {"steps", 2}}));
  ASSERT_TRUE(slow.has_value()) << slow.error().description();
  EXPECT_NE(slow->find("Long running operation completed"), std::string::npos);
  session.close();
  // Closing the session reaches the transport, which forgets its id.
  EXPECT_FALSE(transport->sessionID().has_value());
}

TEST(HTTPTransportPaged, ListsEveryPageFromAStatelessServer) {
  if (!test::peersInstalled()) GTEST_SKIP() << "npm peers missing: run scripts/install-deps";
  test::PeerProcess paged({test::nodePath(), (test::peersFolder() / "paged-server.mjs").string(), "http"});
  auto port = paged.value("TOVIK_PORT");
  ASSERT_TRUE(port.has_value()) << paged.log();
  auto raw = std::make_unique<HTTPTransport>("http://127.0.0.1:" + *port + "/mcp", std::make_shared<WebSender>(),
                                             HTTPTransport::Authorization{});
  HTTPTransport* transport = raw.get();
  MCPSession session(std::move(raw));
  auto tools = session.start();
  ASSERT_TRUE(tools.has_value()) << tools.error().description();
  // The full count shows that listing went on through the later pages instead of stopping after
  // the first.
  EXPECT_EQ(tools->size(), 25u);
  EXPECT_FALSE(transport->sessionID().has_value());  // a stateless server gives none
  EXPECT_EQ(session.call("tool_21", JSONValue::object()).value_or("?"), "ran tool_21");
  // A tool that reports its own failure gives toolFailed with its text, while the JSON-RPC error
  // in the next call becomes a server error whose text carries the code.
  EXPECT_EQ(session.call("fail", JSONValue::object()).error(), MCPError::toolFailed("it failed"));
  EXPECT_EQ(session.call("boom", JSONValue::object()).error(), MCPError::server("MCP error -32603: boom"));
}

}  // namespace
}  // namespace tovik
