#include "Connectors/StdioTransport.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "Connectors/ConnectionHub.h"
#include "Connectors/MCPSession.h"
#include "support/ProcessThreads.h"
#include "Peers.h"

namespace tovik {
namespace {

using namespace std::chrono_literals;
using test::nodeCommand;

// Waits, up to a deadline, until the file holds `text`: a stand-in server logs what it reads,
// so a stop can be made to land while a call is under way rather than after a fixed pause.
bool waitForText(const std::filesystem::path& file, const std::string& text,
                 std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    std::ifstream in(file);
    const std::string held((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (held.find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

class StdioTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::peersInstalled()) GTEST_SKIP() << "npm peers missing: run scripts/install-deps";
  }
  static JSONValue request(int id, const char* method) {
    return JSONValue::object({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}});
  }
  // The user's login shell can take seconds to read its profile on a busy machine, so
  // only the first test uses it; the others run their commands with a plain sh.
  static StdioTransport::Options quick(std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
    StdioTransport::Options options;
    options.replyTimeout = timeout;
    options.shell = "/bin/sh";
    return options;
  }
};

TEST_F(StdioTransportTest, EverythingServerListsAndCallsThroughTheLoginShell) {
  const std::string everything = "node_modules/@modelcontextprotocol/server-everything/dist/index.js";
  EXPECT_EQ(StdioTransport("true").shellPath(), std::string(::getpwuid(::getuid())->pw_shell));
  MCPSession session(std::make_unique<StdioTransport>(nodeCommand(everything, "stdio")));
  auto tools = session.start();
  ASSERT_TRUE(tools.has_value()) << tools.error().description();
  bool hasEcho = false, hasSum = false;
  for (const auto& tool : *tools) {
    hasEcho = hasEcho || tool.name == "echo";
    hasSum = hasSum || tool.name == "get-sum";
  }
  EXPECT_TRUE(hasEcho && hasSum);

  EXPECT_EQ(session.call("echo", JSONValue::object({{"message", "hi"}})).value_or("?"), "Echo: hi");
  EXPECT_EQ(session.call("get-sum", JSONValue::object({{"a", 2}, {"b", 3}})).value_or("?"), "The sum of 2 and 3 is 5.");
  auto unknown = session.call("nope", JSONValue::object());
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().code, MCPError::Code::toolFailed);
  EXPECT_NE(unknown.error().text.find("Tool nope not found"), std::string::npos);
  session.close();
}

TEST_F(StdioTransportTest, PagedServerGivesEveryPageAndItsErrors) {
  MCPSession session(std::make_unique<StdioTransport>(nodeCommand("paged-server.mjs"), quick()));
  auto tools = session.start();
  ASSERT_TRUE(tools.has_value()) << tools.error().description();
  ASSERT_EQ(tools->size(), 25u);
  EXPECT_EQ(tools->back().name, "slow");
  EXPECT_TRUE(tools->back().readOnly);
  EXPECT_EQ(session.call("fail", JSONValue::object()).error(), MCPError::toolFailed("it failed"));
  EXPECT_EQ(session.call("boom", JSONValue::object()).error(), MCPError::server("MCP error -32603: boom"));
  EXPECT_EQ(session.call("tool_3", JSONValue::object()).value_or("?"), "ran tool_3");
}

TEST_F(StdioTransportTest, RepliesArriveThroughBannersSplitsAndServerRequests) {
  for (const char* mode : {"banner", "split", "plain"}) {
    MCPSession session(std::make_unique<StdioTransport>(nodeCommand("line-server.mjs", mode), quick()));
    auto tools = session.start();
    ASSERT_TRUE(tools.has_value()) << mode;
    EXPECT_EQ(session.call("echo", JSONValue::object({{"a", 1}})).value_or("?"), "got {\"a\":1}") << mode;
  }
}

// Replies that cannot belong to the call fail it at once as bad, not as unreachable after the limit.
TEST_F(StdioTransportTest, StrayAndBrokenRepliesAreBadRepliesAtOnce) {
  const std::vector<std::pair<std::string, std::string>> rows{
      {"id echoed as text", nodeCommand("line-server.mjs", "stringid")},
      {"another id", R"(read a; echo '{"jsonrpc":"2.0","id":7,"result":{}}'; sleep 60)"},
      {"broken JSON", R"(read a; echo '{"jsonrpc":"2.0","id":1,"result":'; sleep 60)"},
  };
  for (const auto& [name, command] : rows) {
    StdioTransport transport(command, quick(60s));
    EXPECT_EQ(transport.send(request(1, "initialize"), {}).error(), MCPError::badReply()) << name;
  }
  // Plain text is still dropped.
  StdioTransport patient(R"(read a; echo 'Welcome'; echo '{"jsonrpc":"2.0","id":1,"result":{}}'; sleep 60)", quick(20s));
  EXPECT_TRUE(patient.send(request(1, "ping"), {}).has_value());
}

// The command answers the first call only once the second is written, so the first reply is
// late: it is dropped, and the second call still gets its own.
TEST_F(StdioTransportTest, ALateReplyToACallThatGaveUpIsDropped) {
  // The command marks that it has read the first call; the caller gives up only then.
  const std::filesystem::path mark =
      std::filesystem::path(::testing::TempDir()) / ("stdio-read-" + std::to_string(::getpid()));
  std::filesystem::remove(mark);
  StdioTransport transport("read a; : > '" + mark.string() + "'; read b; " +
                               R"(echo '{"jsonrpc":"2.0","id":1,"result":{}}'; )"
                               R"(echo '{"jsonrpc":"2.0","id":2,"result":{"ok":true}}'; sleep 60)",
                           quick(60s));
  std::stop_source giveUp;
  std::thread canceller([&] {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!std::filesystem::exists(mark) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(5ms);  // polls the file system for the mark
    giveUp.request_stop();
  });
  EXPECT_EQ(transport.send(request(1, "ping"), giveUp.get_token()).error(), MCPError::cancelled());
  canceller.join();
  EXPECT_TRUE(std::filesystem::exists(mark)) << "the first call was never read";
  std::filesystem::remove(mark);
  auto second = transport.send(request(2, "ping"), {});
  ASSERT_TRUE(second.has_value()) << second.error().description();
  EXPECT_EQ((*second)->get("result")->serialized(), R"({"ok":true})");
}

// A reply past the line bound (4 MB, as over HTTP) fails its call with the words a server over
// HTTP gets and ends the launch: the rest is not drained, and later calls fail at once.
TEST_F(StdioTransportTest, ALineOverTheBoundFailsTheCall) {
  const size_t size = 5u << 20;
  StdioTransport transport(R"(read a; printf '{"jsonrpc":"2.0","id":1,"result":{"text":"'; head -c )" +
                               std::to_string(size) + R"( /dev/zero | tr '\0' x; echo '"}}'; )"
                               R"(read b; echo '{"jsonrpc":"2.0","id":2,"result":{}}'; sleep 60)",
                           quick(120s));
  auto huge = transport.send(request(1, "tools/call"), {});
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().code, MCPError::Code::badReply);
  EXPECT_EQ(huge.error().description(), "The server sent more than can be read.");
  EXPECT_EQ(transport.send(request(2, "ping"), {}).error(), MCPError::unreachable());
}

// A broken line that names no call fails none, and a reply to a call that was failed is not
// taken for a stray: calls 1 and 2 wait through "{oops", then 1, 3 and 2 are answered.
TEST_F(StdioTransportTest, ABrokenLineFailsNoCallItCannotBeTiedTo) {
  StdioTransport transport(R"(read a; read b; echo '{oops'; read c; )"
                           R"(echo '{"jsonrpc":"2.0","id":1,"result":{"n":1}}'; )"
                           R"(echo '{"jsonrpc":"2.0","id":3,"result":{"n":3}}'; )"
                           R"(echo '{"jsonrpc":"2.0","id":2,"result":{"n":2}}'; sleep 60)",
                           quick(60s));
  auto first = std::async(std::launch::async, [&] { return transport.send(request(1, "ping"), {}); });
  auto second = std::async(std::launch::async, [&] { return transport.send(request(2, "ping"), {}); });
  auto third = transport.send(request(3, "ping"), {});
  ASSERT_TRUE(third.has_value()) << third.error().description();
  EXPECT_EQ((*third)->get("result")->serialized(), R"({"n":3})");
  auto one = first.get();
  ASSERT_TRUE(one.has_value()) << one.error().description();
  EXPECT_EQ((*one)->get("result")->serialized(), R"({"n":1})");
  auto two = second.get();
  ASSERT_TRUE(two.has_value()) << two.error().description();
  EXPECT_EQ((*two)->get("result")->serialized(), R"({"n":2})");
}

// A line past the bound fails the call it answers as too large: the one it names, else the
// one that has waited longest; the launch ends, so the other call is unreachable.
TEST_F(StdioTransportTest, ALineOverTheBoundFailsItsOwnCallAsTooLarge) {
  const std::string filler = "head -c " + std::to_string(StdioTransport::kMaxLineBytes + 1024 * 1024) +
                             R"( /dev/zero | tr '\0' x; )";
  struct Row {
    const char* name;
    std::string hugeStart;  // printed before the filler
    std::string hugeEnd;    // printed after it
    int failed;             // the call that fails
  };
  const std::vector<Row> rows = {
      {"names call 2", R"({"jsonrpc":"2.0","id":2,"result":{"text":")", R"("}})", 2},
      {"names no call", R"({"result":{"text":")", R"("},"id":2})", 1},
  };
  const auto folder = std::filesystem::temp_directory_path() / ("tovik-bound-" + std::to_string(::getpid()));
  for (const auto& row : rows) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string mark = (folder / "first").string();
    const int answered = row.failed == 1 ? 2 : 1;
    StdioTransport transport("read a; touch '" + mark + "'; read b; printf '%s' '" + row.hugeStart + "'; " + filler + "printf '%s\\n' '" +
                                 row.hugeEnd + "'; echo '{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(answered) +
                                 ",\"result\":{}}'; sleep 60",
                             quick(120s));
    auto first = std::async(std::launch::async, [&] { return transport.send(request(1, "ping"), {}); });
    // The second call starts once the command has read the first, so the first is the older.
    for (int i = 0; i < 1000 && !std::filesystem::exists(mark); ++i) std::this_thread::sleep_for(10ms);
    auto second = transport.send(request(2, "ping"), {});
    auto one = first.get();
    auto& failed = row.failed == 1 ? one : second;
    auto& fine = row.failed == 1 ? second : one;
    ASSERT_FALSE(failed.has_value()) << row.name;
    EXPECT_EQ(failed.error().description(), "The server sent more than can be read.") << row.name;
    ASSERT_FALSE(fine.has_value()) << row.name;
    EXPECT_EQ(fine.error(), MCPError::unreachable()) << row.name;
  }
  std::filesystem::remove_all(folder);
}

// A write cut off at the time limit leaves half a line in the command's input: the command
// is ended, and the next call starts it again and is read whole.
TEST_F(StdioTransportTest, ACutWriteStartsTheCommandAgain) {
  const auto folder = std::filesystem::temp_directory_path() / ("tovik-cut-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string mark = (folder / "started").string();
  StdioTransport transport("if [ -e '" + mark + "' ]; then read a; "
                           R"(printf '{"jsonrpc":"2.0","id":2,"result":{"read":%s}}\n' "$a"; sleep 60; )"
                           "else touch '" + mark + "'; exec sleep 60; fi",
                           quick(2s));
  JSONValue big = request(1, "tools/call");
  big.set("params", JSONValue::object({{"text", std::string(4 * 1024 * 1024, 'x')}}));
  EXPECT_EQ(transport.send(big, {}).error(), MCPError::unreachable());

  auto again = transport.send(request(2, "ping"), {});
  ASSERT_TRUE(again.has_value()) << again.error().description();
  const JSONValue* read = (*again)->get("result")->get("read");
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->string("method"), std::optional<std::string>("ping"));
  std::filesystem::remove_all(folder);
}

// The time limit covers writing the request: a command that stops reading cannot hold a call.
TEST_F(StdioTransportTest, ACommandThatStopsReadingTimesOutTheWrite) {
  auto transport = std::make_shared<StdioTransport>("sleep 60", quick(500ms));
  JSONValue big = request(1, "tools/call");
  big.set("params", JSONValue::object({{"text", std::string(4 * 1024 * 1024, 'x')}}));
  auto reply = std::async(std::launch::async, [&] { return transport->send(big, {}); });
  if (reply.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "the write never gave up";
    transport->close();
  }
  EXPECT_EQ(reply.get().error(), MCPError::unreachable());
}

TEST_F(StdioTransportTest, AServerThatNeverAnswersTimesOutOrIsCancelled) {
  const auto log = std::filesystem::path(::testing::TempDir()) / ("stdio-silent-" + std::to_string(::getpid()));
  std::filesystem::remove(log);
  StdioTransport transport("while read a; do echo \"$a\" >> '" + log.string() + "'; done", quick(600ms));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(transport.send(request(1, "ping"), {}).error(), MCPError::unreachable());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

  // A limit far off, so that only the stop can end the call in time.
  StdioTransport patient("while read a; do echo \"$a\" >> '" + log.string() + "'; done", quick(60s));
  std::stop_source stop;
  std::thread canceller([&] {
    // Lands while the call waits: the server has read it and never answers.
    waitForText(log, "\"id\":2");
    stop.request_stop();
  });
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(patient.send(request(2, "ping"), stop.get_token()).error(), MCPError::cancelled());
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 30s);
  canceller.join();
  EXPECT_TRUE(waitForText(log, "\"id\":2", 0ms)) << "the call was never written";
  std::filesystem::remove(log);
}

// A reply that starts and never ends holds every later reply behind it: once its call is out
// of time, or stopped, the next call starts the command afresh.
TEST_F(StdioTransportTest, AReplyThatNeverEndsIsLeftBehindWithItsLaunch) {
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped);
    const auto folder = std::filesystem::temp_directory_path() / ("tovik-drip-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string mark = (folder / "started").string();
    const std::string dripping = (folder / "dripping").string();
    StdioTransport transport("if [ -e '" + mark + "' ]; then read a; "
                             R"(echo '{"jsonrpc":"2.0","id":2,"result":{"fresh":true}}'; sleep 60; )"
                             "else touch '" + mark + "'; read a; printf '{\"jsonrpc\":\"2.0\",\"id\":1,'; "
                             "touch '" + dripping + "'; while :; do printf ' '; sleep 0.05; done; fi",
                             quick(stopped ? 60s : 800ms));
    std::stop_source stop;
    std::thread canceller;
    if (stopped) {
      canceller = std::thread([&] {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (!std::filesystem::exists(dripping) && std::chrono::steady_clock::now() < end)
          std::this_thread::sleep_for(5ms);
        // The start of the reply sent, and read: the call waits for more.
        EXPECT_TRUE(test::waitUntilAllAsleep({test::currentThreadID()})) << "the call never waited for more";
        stop.request_stop();
      });
    }
    EXPECT_EQ(transport.send(request(1, "tools/call"), stop.get_token()).error(),
              stopped ? MCPError::cancelled() : MCPError::unreachable());
    if (canceller.joinable()) canceller.join();
    auto again = transport.send(request(2, "ping"), {});
    ASSERT_TRUE(again.has_value()) << again.error().description();
    EXPECT_EQ((*again)->get("result")->serialized(), R"({"fresh":true})");
    std::filesystem::remove_all(folder);
  }
}

TEST_F(StdioTransportTest, AServerThatDiesMidCallEndsTheCallAndLaterRequests) {
  MCPSession session(std::make_unique<StdioTransport>(nodeCommand("line-server.mjs", "die"), quick()));
  ASSERT_TRUE(session.start().has_value());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(session.call("echo", JSONValue::object()).error(), MCPError::unreachable());
  EXPECT_EQ(session.call("echo", JSONValue::object()).error(), MCPError::unreachable());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(StdioTransportTest, AfterExitRequestsFailAtOnceAndNotificationsDoNot) {
  StdioTransport transport("exit 0", quick(30s));
  EXPECT_EQ(transport.send(request(1, "ping"), {}).error(), MCPError::unreachable());
  auto notified = transport.send(JSONValue::object({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}), {});
  ASSERT_TRUE(notified.has_value());
  EXPECT_FALSE(notified->has_value());
  EXPECT_EQ(transport.send(request(2, "ping"), {}).error(), MCPError::unreachable());

  StdioTransport missing("no-such-command-for-tovik-tests", quick(30s));
  EXPECT_EQ(missing.send(request(1, "ping"), {}).error(), MCPError::unreachable());
}

TEST_F(StdioTransportTest, CloseEndsTheWholeProcessGroupAndWaitingCalls) {
  const auto folder = std::filesystem::temp_directory_path() / ("tovik-stdio-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto pidFile = folder / "child.pid";
  const auto log = folder / "read.log";
  // The shell keeps running while a background child of its own waits: both must end.
  auto transport = std::make_unique<StdioTransport>("sleep 300 & echo $! > '" + pidFile.string() + "'; tee '" +
                                                        log.string() + "' | " + nodeCommand("line-server.mjs", "silent"),
                                                    quick(60s));
  std::thread closer([&] {
    // Lands while the call waits: the silent server has read it.
    waitForText(log, "ping");
    transport->close();
  });
  EXPECT_EQ(transport->send(request(1, "ping"), {}).error(), MCPError::unreachable());
  closer.join();
  pid_t child = 0;
  std::ifstream(pidFile) >> child;
  ASSERT_GT(child, 0);
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = ::kill(child, 0) != 0;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(gone);
  std::filesystem::remove_all(folder);

  StdioTransport never("true");
  never.close();  // never launched: nothing to do
}

TEST_F(StdioTransportTest, HubKeepsALocalServerAndRunsItsActions) {
  ConnectionHub hub([](const ConnectionEntry& entry) -> std::expected<std::unique_ptr<MCPTransport>, MCPError> {
    return std::make_unique<StdioTransport>(entry.command, quick());
  });
  ConnectionEntry entry;
  entry.id = "local";
  entry.name = "Local Tools";
  entry.command = nodeCommand("paged-server.mjs");
  hub.sync({entry});
  ASSERT_EQ(hub.status("local"), ConnectionStatus::ready(25));

  auto listing = hub.run(ToolCall{"1", "service_actions", JSONValue::object({{"service", "local tools"}})}, {});
  ASSERT_TRUE(listing.has_value());
  EXPECT_NE(listing->find("- slow: Waits."), std::string::npos);
  EXPECT_NE(listing->find("- fail (asks the user first): Fails."), std::string::npos);

  auto call = hub.resolved(ToolCall{"2", "service_call", JSONValue::object({{"service", "Local Tools"}, {"action", "tool_7"}})});
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->name, "local_tools_tool_7");
  EXPECT_EQ(hub.riskLevel(call->name), RiskLevel::write);
  EXPECT_EQ(hub.run(*call, {}).value_or("?"), "ran tool_7");
  auto failed = hub.run(ToolCall{"3", "local_tools_fail", JSONValue::object()}, {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "it failed");

  hub.sync({});
  EXPECT_EQ(hub.status("local"), ConnectionStatus::off());
  EXPECT_TRUE(hub.offered().empty());
}

// Whether a process of this id still exists, reaped or not: a zombie still has its entry.
bool processExists(pid_t pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

// A local server that answers the handshake and the listing, then goes wrong: once it has
// gone, its connection shows the failure with no zombie left and nothing read any more, and
// Try Again brings it back (the stand-in behaves on its second start).
TEST_F(StdioTransportTest, ALocalServerThatEndsOrFloodsIsShownFailedReapedAndTriedAgain) {
  const std::string handshake =
      R"(read a; echo '{"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","capabilities":{}}}'; )"
      R"(read b; read c; echo '{"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"one"},{"name":"two"}]}}'; )";
  struct Row {
    const char* name;
    std::string after;  // what the stand-in does once listed
    std::string sentence;
  };
  const std::vector<Row> rows = {
      {"exits", "exit 0", "Local Tools stopped running."},
      {"crashes", "kill -9 $$", "Local Tools stopped running."},
      {"floods notifications",
       R"(exec yes "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\",\"params\":{\"data\":\"$(printf '%4000s' '')\"}}")",
       "Local Tools didn't answer the way a connection should."},
      {"sends an endless line", R"(printf '{"jsonrpc":"2.0","id":3,"result":"'; exec tr '\0' x < /dev/zero)",
       "Local Tools didn't answer the way a connection should."},
  };
  const auto folder = std::filesystem::temp_directory_path() / ("tovik-ends-" + std::to_string(::getpid()));
  for (const auto& row : rows) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string pidFile = (folder / "server.pid").string();
    const std::string again = (folder / "again").string();
    ConnectionHub hub([](const ConnectionEntry& entry) -> std::expected<std::unique_ptr<MCPTransport>, MCPError> {
      return std::make_unique<StdioTransport>(entry.command, quick(60s));
    });
    std::mutex lock;
    std::condition_variable changed;
    hub.setOnChange([&] {
      std::lock_guard guard(lock);
      changed.notify_all();
    });
    auto waitFor = [&](ConnectionStatus::Kind kind) {
      std::unique_lock guard(lock);
      return changed.wait_for(guard, 30s, [&] { return hub.status("local").kind == kind; });
    };
    ConnectionEntry entry;
    entry.id = "local";
    entry.name = "Local Tools";
    // The leader's id is the shell's, which "exec" and "kill $$" keep.
    entry.command = "echo $$ > '" + pidFile + "'; " + handshake + "if [ -e '" + again + "' ]; then exec sleep 60; fi; " +
                    "touch '" + again + "'; " + row.after;
    hub.sync({entry});
    pid_t server = 0;
    std::ifstream(pidFile) >> server;
    ASSERT_GT(server, 0) << row.name;

    ASSERT_TRUE(waitFor(ConnectionStatus::Kind::failed)) << row.name << ": still " << hub.status("local").tools << " tools";
    EXPECT_EQ(hub.status("local"), ConnectionStatus::failed(row.sentence)) << row.name;
    EXPECT_FALSE(processExists(server)) << row.name << ": not reaped";
    EXPECT_TRUE(hub.offered().empty()) << row.name;

    hub.reconnect("local");
    EXPECT_EQ(hub.status("local"), ConnectionStatus::ready(2)) << row.name;
    hub.sync({});
  }
  std::filesystem::remove_all(folder);
}

// The same bounds hold for a bare transport: a flood while a call waits ends the call at once
// rather than at its time limit, and the command is ended and reaped.
TEST_F(StdioTransportTest, AFloodWhileACallWaitsEndsTheLaunch) {
  const auto folder = std::filesystem::temp_directory_path() / ("tovik-flood-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string pidFile = (folder / "server.pid").string();
  StdioTransport transport("echo $$ > '" + pidFile + R"('; read a; exec yes "{\"jsonrpc\":\"2.0\",\"method\":\"x\",\"params\":\"$(printf '%4000s' '')\"}")",
                           quick(120s));
  std::promise<MCPError> toldPromise;
  transport.setOnEnd([&](const MCPError& error) { toldPromise.set_value(error); });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(transport.send(request(1, "ping"), {}).error(), MCPError::unreachable());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
  auto told = toldPromise.get_future();
  ASSERT_EQ(told.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(told.get(), MCPError::badReply());
  pid_t server = 0;
  std::ifstream(pidFile) >> server;
  ASSERT_GT(server, 0);
  EXPECT_FALSE(processExists(server));
  EXPECT_EQ(transport.send(request(2, "ping"), {}).error(), MCPError::unreachable());
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tovik
