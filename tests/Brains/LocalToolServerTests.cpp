#include "Brains/LocalToolServer.h"

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "AgentTestSupport.h"
#include "Brains/AgentProcess.h"

namespace tovik {
namespace {

using namespace std::chrono_literals;

TEST(HTTPHead, ParsesTheHeadAndItsLength) {
  auto head = HTTPHead::parse("POST  /mcp/x HTTP/1.1\r\nHost:  127.0.0.1:5 \t\r\nX-Dup: a\r\nx-dup: b\r\nNoColon\r\n"
                              "Content-Length: 12\r\n\r\nbody");
  ASSERT_TRUE(head);
  EXPECT_TRUE(head->wellFormed);
  EXPECT_EQ(head->method, "POST");
  EXPECT_EQ(head->path, "/mcp/x");
  EXPECT_EQ(head->headers.at("host"), "127.0.0.1:5");
  EXPECT_EQ(head->headers.at("x-dup"), "b");
  EXPECT_EQ(head->contentLength, 12);
  EXPECT_EQ(head->bodyStart, std::string_view("POST  /mcp/x HTTP/1.1\r\nHost:  127.0.0.1:5 \t\r\nX-Dup: a\r\nx-dup: b\r\n"
                                              "NoColon\r\nContent-Length: 12\r\n\r\n").size());
  EXPECT_FALSE(HTTPHead::parse("POST /mcp/x HTTP/1.1\r\nHost: a\r\n"));
  EXPECT_EQ(HTTPHead::parse("GET / HTTP/1.1\r\n\r\n")->contentLength, 0);
  const std::vector<std::pair<std::string, std::string>> malformed{
      {"two words", "POST /mcp/x\r\n\r\n"},
      {"two hosts", "GET / HTTP/1.1\r\nHost: 127.0.0.1:5\r\nhost: evil.example:5\r\n\r\n"},
      {"two lengths", "GET / HTTP/1.1\r\nContent-Length: 3\r\nContent-length: 3\r\n\r\n"},
  };
  for (const auto& [name, text] : malformed) EXPECT_FALSE(HTTPHead::parse(text)->wellFormed) << name;
  for (auto [value, expected] : std::vector<std::pair<std::string, std::optional<int64_t>>>{
           {"7", 7}, {"0", 0}, {"+7", {}}, {"-3", {}}, {"", {}}, {"12a", {}}, {"0x10", {}}, {"99999999999999999999999", {}}}) {
    auto parsed = HTTPHead::parse("GET / HTTP/1.1\r\nContent-Length: " + value + "\r\n\r\n");
    EXPECT_EQ(parsed->wellFormed, expected.has_value()) << value;
    if (expected) { EXPECT_EQ(parsed->contentLength, *expected) << value; }
  }
}

class LocalToolServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto port = m_server.start();
    ASSERT_TRUE(port);
    m_port = *port;
    m_route = m_server.registerRoute(
        {{"echo", "Says it back", agenttest::json(R"({"type":"object","properties":{"message":{"type":"string"}}})")}},
        m_exchange);
  }

  std::string request(const std::string& body, const std::string& extraHeaders = "", const std::string& method = "POST",
                      std::optional<std::string> path = {}) {
    return method + " " + path.value_or("/mcp/" + m_route) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port) +
           "\r\nAuthorization: Bearer " + m_server.token() + "\r\nContent-Type: application/json\r\n" + extraHeaders +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  std::string callBody(const std::string& toolUseID) {
    return R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"echo","arguments":{"message":"hi"},"_meta":{"claudecode/toolUseId":")" +
           toolUseID + "\"}}}";
  }

  LocalToolServer m_server{LocalToolServerOptions{.keepAliveInterval = 100ms}};
  std::shared_ptr<ToolExchange> m_exchange = std::make_shared<ToolExchange>();
  uint16_t m_port = 0;
  std::string m_route;
};

const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

TEST_F(LocalToolServerTest, StartsOnceOnLoopback) {
  auto again = std::async(std::launch::async, [&] { return m_server.start(); });
  EXPECT_EQ(m_server.start(), m_port);
  EXPECT_EQ(again.get(), m_port);
  EXPECT_EQ(m_server.token().size(), 72u);
  auto config = agenttest::json(m_server.configuration(m_port, m_route));
  EXPECT_EQ(config, agenttest::json(R"({"mcpServers":{"tovik":{"type":"http","url":")" +
                                    LocalToolServer::address(m_port, m_route) +
                                    R"(","headers":{"Authorization":"Bearer )" + m_server.token() + R"("}}}})"));
  EXPECT_EQ(LocalToolServer::address(m_port, m_route), "http://127.0.0.1:" + std::to_string(m_port) + "/mcp/" + m_route);
}

TEST_F(LocalToolServerTest, AnswersPlainRequests) {
  const std::string body = R"({"id":1,"jsonrpc":"2.0","result":{}})";
  EXPECT_EQ(agenttest::rawExchange(m_port, request(kPing)),
            "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(agenttest::rawExchange(m_port, request(R"({"jsonrpc":"2.0","method":"notifications/initialized"})")),
            "HTTP/1.1 202 Accepted\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(agenttest::rawExchange(m_port, request("[1]")),
            "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
  const std::string method405 = "HTTP/1.1 405 Method Not Allowed\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  EXPECT_EQ(agenttest::rawExchange(m_port, request(kPing, "", "GET")), method405);
  EXPECT_EQ(agenttest::rawExchange(m_port, request(kPing, "", "post")), method405);
  // Header names in any case; no Content-Length means an empty body.
  std::string shouting = request(kPing);
  shouting.replace(shouting.find("Authorization"), 13, "AUTHORIZATION");
  EXPECT_TRUE(agenttest::rawExchange(m_port, shouting).starts_with("HTTP/1.1 200 OK"));
  std::string noLength = "POST /mcp/" + m_route + " HTTP/1.1\r\nHost: localhost:" + std::to_string(m_port) +
                         "\r\nAuthorization: Bearer " + m_server.token() + "\r\n\r\n" + kPing;
  EXPECT_TRUE(agenttest::rawExchange(m_port, noLength).starts_with("HTTP/1.1 400 Bad Request"));
}

TEST_F(LocalToolServerTest, RefusesStrangersWithTheSameNotFound) {
  const std::string port = std::to_string(m_port);
  const std::string notFound = "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  const std::string removed = m_server.registerRoute({}, m_exchange);
  m_server.unregister(removed);
  auto replaceHeader = [](std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::vector<std::pair<std::string, std::string>> rows{
      {"no token", replaceHeader(request(kPing), "Authorization: Bearer " + m_server.token() + "\r\n", "")},
      {"other token", replaceHeader(request(kPing), m_server.token(), std::string(72, 'A'))},
      {"lower-case scheme", replaceHeader(request(kPing), "Bearer ", "bearer ")},
      {"any origin", request(kPing, "Origin: http://127.0.0.1:" + port + "\r\n")},
      {"empty origin", request(kPing, "Origin:\r\n")},
      {"host without port", replaceHeader(request(kPing), "127.0.0.1:" + port, "localhost")},
      {"host with another port", replaceHeader(request(kPing), "127.0.0.1:" + port, "127.0.0.1:1")},
      {"foreign host", replaceHeader(request(kPing), "127.0.0.1:" + port, "evil.example:" + port)},
      {"empty route", request(kPing, "", "POST", "/mcp/")},
      {"nested path", request(kPing, "", "POST", "/mcp/" + m_route + "/x")},
      {"other path", request(kPing, "", "POST", "/other/" + m_route)},
      {"unknown route", request(kPing, "", "POST", "/mcp/nope")},
      {"removed route", request(kPing, "", "POST", "/mcp/" + removed)},
  };
  for (const auto& [name, text] : rows) EXPECT_EQ(agenttest::rawExchange(m_port, text), notFound) << name;
}

TEST_F(LocalToolServerTest, WaitsForTheWholeRequest) {
  const std::string whole = request(kPing);
  agenttest::RawClient client(m_port);
  for (size_t at = 0; at < whole.size(); at += 7) {
    client.send(whole.substr(at, 7));
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_TRUE(client.readAll().starts_with("HTTP/1.1 200 OK"));

  agenttest::RawClient shortBody(m_port);
  std::string cut = request(kPing);
  shortBody.send(cut.substr(0, cut.size() - 3));
  shortBody.closeWrite();
  EXPECT_EQ(shortBody.readAll(), "");

}

// Every refusal is given as soon as the head is in, without waiting for the declared body.
TEST_F(LocalToolServerTest, AnswersTheHeadBeforeAnyBody) {
  const std::string port = std::to_string(m_port);
  auto head = [&](const std::string& extra, const std::string& length = "7900000") {
    std::string text = request("", extra);
    text.replace(text.find("Content-Length: 0"), 17, "Content-Length: " + length);
    return text;
  };
  auto withoutToken = [&](std::string text) {
    text.replace(text.find(m_server.token()), m_server.token().size(), "nope");
    return text;
  };
  std::string getHead = head("");
  getHead.replace(0, 4, "GET");
  const std::vector<std::tuple<std::string, std::string, std::string>> rows{
      {"foreign origin", head("Origin: http://evil.example\r\n"), "HTTP/1.1 404 Not Found"},
      {"no token", withoutToken(head("")), "HTTP/1.1 404 Not Found"},
      {"wrong method", getHead, "HTTP/1.1 405 Method Not Allowed"},
      {"body over the limit", head("", std::to_string(LocalToolServer::kMaxBody + 1)), "HTTP/1.1 413 Payload Too Large"},
      {"second host", head("Host: evil.example:" + port + "\r\n"), "HTTP/1.1 400 Bad Request"},
      {"second length", head("Content-Length: 5\r\n"), "HTTP/1.1 400 Bad Request"},
      {"unreadable length", head("", "-1"), "HTTP/1.1 400 Bad Request"},
      {"bad request line", "NONSENSE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"endless head", "POST /mcp/" + m_route + " HTTP/1.1\r\nX: " + std::string(LocalToolServer::kMaxHead + 10, 'x'),
       "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& [name, text, status] : rows) {
    agenttest::RawClient client(m_port);
    client.send(text);
    EXPECT_TRUE(client.readAll().starts_with(status + "\r\n")) << name;
  }
  // A body at the limit is still read.
  agenttest::RawClient atLimit(m_port);
  atLimit.send(head("", std::to_string(LocalToolServer::kMaxBody)));
  atLimit.send(kPing + std::string(LocalToolServer::kMaxBody - kPing.size(), ' '));
  EXPECT_TRUE(atLimit.readAll().starts_with("HTTP/1.1 200 OK\r\n"));
}

TEST(LocalToolServer, DropsIdleAndDribblingClients) {
  LocalToolServer server(LocalToolServerOptions{.requestTimeout = 300ms});
  auto port = server.start();
  ASSERT_TRUE(port);
  const std::string timedOut = "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  agenttest::RawClient idle(*port);
  EXPECT_EQ(idle.readAll(), timedOut);

  agenttest::RawClient dribbling(*port);
  std::atomic<bool> done = false;
  std::jthread sender([&] {
    for (int i = 0; i < 200 && !done; ++i) {
      dribbling.send("P");
      std::this_thread::sleep_for(20ms);
    }
  });
  EXPECT_EQ(dribbling.readAll(), timedOut);
  done = true;
}

TEST(LocalToolServer, LimitsTheConnectionsHeldAtOnce) {
  LocalToolServer server(LocalToolServerOptions{.maxConnections = 4});
  auto port = server.start();
  ASSERT_TRUE(port);
  const std::string route = server.registerRoute({}, std::make_shared<ToolExchange>());
  std::vector<std::unique_ptr<agenttest::RawClient>> idle;
  for (int i = 0; i < 4; ++i) idle.push_back(std::make_unique<agenttest::RawClient>(*port));
  // No wait is needed: the kernel queues connections in order and the server takes them one
  // by one, so the four are held before the fifth is looked at.
  EXPECT_TRUE(agenttest::rawExchange(*port, "").starts_with("HTTP/1.1 503 Service Unavailable\r\n"));
  // Once they hang up, their places are free again.
  idle.clear();
  const std::string ping = "POST /mcp/" + route + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(*port) +
                           "\r\nAuthorization: Bearer " + server.token() +
                           "\r\nContent-Length: " + std::to_string(kPing.size()) + "\r\n\r\n" + kPing;
  std::string answer;
  for (int attempt = 0; attempt < 100 && !answer.starts_with("HTTP/1.1 200"); ++attempt) {
    if (attempt) std::this_thread::sleep_for(20ms);
    answer = agenttest::rawExchange(*port, ping);
  }
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK")) << answer;
}

size_t openDescriptors() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

TEST_F(LocalToolServerTest, AWaitingCallWhoseClientHangsUpReleasesItsSocket) {
  const size_t before = openDescriptors();
  {
    std::vector<std::unique_ptr<agenttest::RawClient>> clients;
    for (int i = 0; i < 5; ++i) {
      clients.push_back(std::make_unique<agenttest::RawClient>(m_port));
      clients.back()->send(request(callBody("toolu_" + std::to_string(i))));
      std::string head;
      ASSERT_TRUE(clients.back()->readUntil("\r\n\r\n", head));
    }
    EXPECT_GE(openDescriptors(), before + 10);
  }
  size_t now = openDescriptors();
  for (int attempt = 0; attempt < 1000 && now > before; ++attempt) {
    std::this_thread::sleep_for(10ms);
    now = openDescriptors();
  }
  EXPECT_EQ(now, before);
}

TEST_F(LocalToolServerTest, AToolCallStreamsKeepAlivesUntilItsResult) {
  agenttest::RawClient client(m_port);
  client.send(request(callBody("toolu_1")));
  std::string received;
  ASSERT_TRUE(client.readUntil(": keep-alive\n\n", received));
  EXPECT_TRUE(received.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                                   "Connection: close\r\n\r\n"))
      << received;
  m_exchange->provide(ToolResult{"toolu_other", "wrong", false});
  m_exchange->provide(ToolResult{"toolu_1", "Echo: hi", false});
  received += client.readAll();
  EXPECT_TRUE(received.ends_with(
      "event: message\ndata: "
      R"({"id":7,"jsonrpc":"2.0","result":{"content":[{"text":"Echo: hi","type":"text"}],"isError":false}})"
      "\n\n"))
      << received;
}

TEST_F(LocalToolServerTest, ManyCallsWaitAtOnceAndACloseCancelsThem) {
  std::vector<std::unique_ptr<agenttest::RawClient>> clients;
  for (int i = 0; i < 5; ++i) {
    clients.push_back(std::make_unique<agenttest::RawClient>(m_port));
    clients.back()->send(request(callBody("toolu_" + std::to_string(i))));
  }
  // The server still answers other requests meanwhile.
  EXPECT_TRUE(agenttest::rawExchange(m_port, request(kPing)).starts_with("HTTP/1.1 200 OK"));
  std::string first;
  ASSERT_TRUE(clients[0]->readUntil("\r\n\r\n", first));
  m_server.unregister(m_route);  // waiting calls keep their exchange
  m_exchange->provide(ToolResult{"toolu_0", "done", false});
  EXPECT_NE((first + clients[0]->readAll()).find(R"("text":"done")"), std::string::npos);
  m_exchange->close();
  for (int i = 1; i < 5; ++i) {
    EXPECT_NE(clients[i]->readAll().find(R"({"content":[{"text":"The tool call was cancelled.","type":"text"}],"isError":true})"),
              std::string::npos);
  }
}

TEST(LocalToolServer, GoingAwayWhileACallWaitsWritesNothingMore) {
  auto exchange = std::make_shared<ToolExchange>();
  auto server = std::make_unique<LocalToolServer>();
  auto port = server->start();
  ASSERT_TRUE(port);
  const std::string route = server->registerRoute({}, exchange);
  const std::string body = R"({"id":1,"method":"tools/call","params":{"_meta":{"claudecode/toolUseId":"t"}}})";
  agenttest::RawClient client(*port);
  client.send("POST /mcp/" + route + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(*port) +
              "\r\nAuthorization: Bearer " + server->token() + "\r\nContent-Length: " + std::to_string(body.size()) +
              "\r\n\r\n" + body);
  std::string head;
  ASSERT_TRUE(client.readUntil("\r\n\r\n", head));
  server.reset();
  exchange->provide(ToolResult{"t", "late", false});
  exchange->close();
  EXPECT_EQ(client.readAll().find("late"), std::string::npos);
}

// The protocol's reference client, run by node against the server.
class ReferenceClient {
 public:
  ReferenceClient(const std::vector<std::string>& arguments) {
    const std::string folder = TOVIK_MCP_CLIENT;
    m_launcher = std::make_unique<InstalledClaudeCode>(
        std::filesystem::temp_directory_path(), "node", [] { return std::optional<std::string>(findNode()); },
        [](const Environment& e) { return e; });
    std::vector<std::string> args{folder + "/client.mjs"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    auto launched = m_launcher->launch(args, "");
    EXPECT_TRUE(launched);
    if (launched) m_process = *launched;
  }
  static bool available() {
    return !findNode().empty() &&
           std::filesystem::exists(std::string(TOVIK_MCP_CLIENT) + "/node_modules/@modelcontextprotocol/sdk/package.json");
  }
  static std::string findNode() {
    for (auto path : {"/usr/bin/node", "/usr/local/bin/node"})
      if (std::filesystem::exists(path)) return path;
    return "";
  }
  // The next step the client reports, or null when none comes within `limit`.
  JSONValue next(std::chrono::milliseconds limit = 20s) {
    std::stop_source timeout;
    std::jthread watchdog([&](std::stop_token done) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      if (!cv.wait_for(lock, done, limit, [] { return false; })) timeout.request_stop();
    });
    auto line = m_process ? m_process->nextLine(timeout.get_token()) : std::nullopt;
    return line ? agenttest::json(*line) : JSONValue();
  }

 private:
  std::unique_ptr<InstalledClaudeCode> m_launcher;
  std::shared_ptr<ClaudeCodeProcess> m_process;
};

TEST_F(LocalToolServerTest, ReferenceClientCallsAToolThatWaitsForTheApp) {
  if (!ReferenceClient::available()) GTEST_SKIP() << "node or the reference client is not installed";
  ReferenceClient client({LocalToolServer::address(m_port, m_route), m_server.token(), "toolu_ref", "echo"});
  auto initialized = client.next();
  ASSERT_EQ(initialized.string("step"), "initialized") << initialized.serialized();
  EXPECT_EQ(*initialized.get("server"), agenttest::json(R"({"name":"tovik","version":"1"})"));
  auto tools = client.next();
  ASSERT_EQ(tools.string("step"), "tools") << tools.serialized();
  EXPECT_EQ(*tools.get("tools")->get(int64_t{0})->string("name"), "echo");
  ASSERT_EQ(client.next().string("step"), "calling");
  // The call stays open until the app has its result.
  EXPECT_TRUE(client.next(500ms).isNull());
  m_exchange->provide(ToolResult{"toolu_ref", "Echo: hi", false});
  auto result = client.next();
  ASSERT_EQ(result.string("step"), "result") << result.serialized();
  EXPECT_EQ(*result.get("result"), agenttest::json(R"({"content":[{"type":"text","text":"Echo: hi"}],"isError":false})"));
}

TEST_F(LocalToolServerTest, ReferenceClientWithoutTheTokenIsRefused) {
  if (!ReferenceClient::available()) GTEST_SKIP() << "node or the reference client is not installed";
  ReferenceClient client({LocalToolServer::address(m_port, m_route), "-", "toolu_ref", "echo"});
  auto refused = client.next();
  EXPECT_EQ(refused.string("step"), "refused") << refused.serialized();
  EXPECT_EQ(refused.get("code") ? refused.get("code")->intValue() : std::nullopt, 404) << refused.serialized();
}

}  // namespace
}  // namespace tovik
