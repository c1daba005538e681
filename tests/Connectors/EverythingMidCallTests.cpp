// The reference server, over each transport, stalling or dying while a call waits.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "Connectors/HTTPTransport.h"
#include "Connectors/MCPSession.h"
#include "Connectors/StdioTransport.h"
#include "Connectors/WebSender.h"
#include "PeerProcess.h"
#include "Peers.h"

namespace tovik {
namespace {

using namespace std::chrono_literals;

const std::string kEverything = "node_modules/@modelcontextprotocol/server-everything/dist/index.js";
const std::string kLongRun = "trigger-long-running-operation";

// One running reference server: transports to it, a wait that ends once it has the
// `n`th tool call (giving the tool's name), and a crash.
class Everything {
 public:
  virtual ~Everything() = default;
  virtual std::unique_ptr<MCPTransport> stalling() = 0;  // gives up well before the call ends
  virtual std::unique_ptr<MCPTransport> patient() = 0;
  virtual std::optional<std::string> waitForCall(int n) = 0;
  virtual void kill() = 0;
  virtual bool ready() { return true; }
  virtual std::string log() { return ""; }
};

// Stdio: each transport launches its own server; the patient one logs what the server
// reads through tee, and its shell's id names the launch's process group.
class StdioEverything final : public Everything {
 public:
  StdioEverything()
      : m_folder(std::filesystem::temp_directory_path() / ("tovik-everything-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(m_folder);
  }
  ~StdioEverything() override { std::filesystem::remove_all(m_folder); }
  std::unique_ptr<MCPTransport> stalling() override {
    return std::make_unique<StdioTransport>(test::nodeCommand(kEverything, "stdio"), options(10s));
  }
  std::unique_ptr<MCPTransport> patient() override {
    return std::make_unique<StdioTransport>("echo $$ > '" + (m_folder / "server.pid").string() + "'; tee '" +
                                                (m_folder / "read.log").string() + "' | " +
                                                test::nodeCommand(kEverything, "stdio"),
                                            options(120s));
  }
  // Only the patient launch is logged, so its first call is the one asked for.
  std::optional<std::string> waitForCall(int) override {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
      std::ifstream in(m_folder / "read.log");
      const std::string held((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (held.find("\"" + kLongRun + "\"") != std::string::npos) return kLongRun;
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }
  void kill() override {
    pid_t server = 0;
    std::ifstream(m_folder / "server.pid") >> server;
    if (server > 0) ::kill(-server, SIGKILL);
  }

 private:
  static StdioTransport::Options options(std::chrono::milliseconds timeout) {
    StdioTransport::Options options;
    options.replyTimeout = timeout;
    options.shell = "/bin/sh";
    return options;
  }
  std::filesystem::path m_folder;
};

// Streamable HTTP: one server for both transports; the loopback preload prints each tool
// call as its body arrives.
class HTTPEverything final : public Everything {
 public:
  HTTPEverything()
      : m_server({test::nodePath(), "--import", (test::peersFolder() / "loopback-listen.mjs").string(),
                  (test::peersFolder() / kEverything).string(), "streamableHttp"},
                 {"PORT=0"}) {
    if (auto port = m_server.value("TOVIK_PORT")) m_address = "http://127.0.0.1:" + *port + "/mcp";
  }
  std::unique_ptr<MCPTransport> stalling() override { return transport(1500ms); }
  std::unique_ptr<MCPTransport> patient() override { return transport(HTTPTransport::Options{}.timeout); }
  std::optional<std::string> waitForCall(int n) override { return m_server.value("TOVIK_CALL_" + std::to_string(n), 30s); }
  void kill() override { m_server.killNow(); }
  bool ready() override { return !m_address.empty(); }
  std::string log() override { return m_server.log(); }

 private:
  std::unique_ptr<MCPTransport> transport(std::chrono::milliseconds timeout) {
    return std::make_unique<HTTPTransport>(m_address, std::make_shared<WebSender>(), HTTPTransport::Authorization{},
                                           HTTPTransport::Options{timeout});
  }
  test::PeerProcess m_server;
  std::string m_address;
};

struct TransportRow {
  const char* name;
  std::function<std::unique_ptr<Everything>()> start;
  bool logsStalledCall;  // whether the stalling transport's call shows in waitForCall
};
void PrintTo(const TransportRow& row, std::ostream* out) { *out << row.name; }

class EverythingMidCallTest : public ::testing::TestWithParam<TransportRow> {
 protected:
  void SetUp() override {
    if (!test::peersInstalled()) GTEST_SKIP() << "npm peers missing: run scripts/install-deps";
  }
};

TEST_P(EverythingMidCallTest, ServerThatStallsOrDiesMidCall) {
  auto everything = GetParam().start();
  ASSERT_TRUE(everything->ready()) << everything->log();
  const JSONValue longRun = JSONValue::object({{"duration", 30}, {"steps", 2}});

  // Nothing arrives for longer than the transport's limit: the call ends.
  MCPSession stalled(everything->stalling());
  ASSERT_TRUE(stalled.start().has_value());
  EXPECT_EQ(stalled.call(kLongRun, longRun).error(), MCPError::unreachable());
  if (GetParam().logsStalledCall) {
    EXPECT_EQ(everything->waitForCall(1), kLongRun);
  }
  stalled.close();

  // The server dies while a call waits: the kill lands once the server has the call.
  MCPSession dying(everything->patient());
  ASSERT_TRUE(dying.start().has_value());
  std::optional<std::string> called;
  std::thread crash([&] {
    called = everything->waitForCall(GetParam().logsStalledCall ? 2 : 1);
    everything->kill();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(dying.call(kLongRun, longRun).error(), MCPError::unreachable());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  crash.join();
  EXPECT_EQ(called, kLongRun) << "the server died before it had the call";
  EXPECT_EQ(dying.call("echo", JSONValue::object({{"message", "x"}})).error(), MCPError::unreachable());
}

INSTANTIATE_TEST_SUITE_P(
    Transports, EverythingMidCallTest,
    ::testing::Values(TransportRow{"stdio", [] { return std::make_unique<StdioEverything>(); }, false},
                      TransportRow{"streamable_http", [] { return std::make_unique<HTTPEverything>(); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovik
