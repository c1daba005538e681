#include "TovikKit/connections/Connections.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "AssistantCore/AtomicFile.h"
#include "ConnectionsFixture.h"
#include "Storage/InMemorySecretStore.h"
#include "TovikKit/connections/ConnectionDraft.h"
#include "support/ProcessThreads.h"

namespace tovik {
namespace {

std::string peer(const std::string& mode) {
  return "exec node '" + std::string(TOVIK_CONNECTIONS_PEERS) + "/jira-server.mjs' " + mode;
}

// A web service that signs in through the browser.
ConnectionEntry signInEntry(const std::string& id, const std::string& name, const std::string& address) {
  ConnectionEntry entry;
  entry.id = id;
  entry.name = name;
  entry.address = address;
  entry.auth = ConnectionEntry::kAuthSignIn;
  return entry;
}

ConnectionEntry localEntry(const std::string& id, const std::string& name, const std::string& mode) {
  // A command wins over an address and a sign-in way.
  ConnectionEntry entry = signInEntry(id, name, "https://unused.example");
  entry.command = peer(mode);
  return entry;
}

using testing::ConnectionsTest;
using testing::started;
using testing::untilChanged;

TEST_F(ConnectionsTest, ALocalConnectionLendsItsToolsToTheActiveAssistant) {
  Connections& model = connections();
  ASSERT_TRUE(model.add(localEntry("C1", "Jira", "jira"), "", ""));
  ASSERT_TRUE(untilChanged(model, [&] { return started(model, "C1"); }));
  EXPECT_EQ(ConnectionMessages::line(model.status("C1")), "Connected \u00B7 3 tools");
  EXPECT_EQ(model.entries().size(), 1u);

  ConnectedTools tools = session->connectedTools();
  EXPECT_EQ(tools.tools, (std::vector<std::string>{"service_actions", "service_call"}));
  ASSERT_TRUE(tools.prompt);
  EXPECT_NE(tools.prompt->find("## Connections"), std::string::npos);

  // The Antigravity program gets none; an assistant with an empty list gets none.
  // This edition decides: with the agent programs offered the choice stands and gets
  // nothing; without them it counts as the messages API, which gets the tools.
  session->updateSettings([](AppSettings& s) { s.backend = "antigravity"; });
  EXPECT_EQ(session->connectedTools().tools.empty(), Edition::personal);
  session->updateSettings([](AppSettings& s) {
    s.backend = "claude";
    s.assignConnections({}, s.activeAssistant().id);
  });
  EXPECT_TRUE(session->connectedTools().tools.empty());
  EXPECT_FALSE(session->connectedTools().prompt);
}

// Most users have none: the model starts its worker only when there is work for it.
TEST_F(ConnectionsTest, NoThreadUntilThereIsAConnection) {
  start();
  const std::set<std::string> before = test::threadIDs();
  m_connections = std::make_unique<Connections>(secrets, Connections::TransportMaker{}, options);
  m_connections->attach(*session);
  EXPECT_EQ(test::threadsStartedSince(before), "");

  // Made with a connection already kept: it connects from the first sync.
  m_connections.reset();
  ASSERT_TRUE(connections().add(localEntry("C1", "Jira", "jira"), "", ""));
  m_connections.reset();
  Connections& again = connections();
  ASSERT_TRUE(untilChanged(again, [&] { return started(again, "C1"); }));
  EXPECT_EQ(ConnectionMessages::line(again.status("C1")), "Connected \u00B7 3 tools");
}

TEST_F(ConnectionsTest, MissingCredentialsNeedASignInBeforeAnyRequest) {
  Connections& model = connections();
  ConnectionEntry token;
  token.id = "T1";
  token.name = "Tracker";
  token.address = "http://127.0.0.1:9/mcp";  // nothing listens: a request would fail otherwise
  token.auth = ConnectionEntry::kAuthToken;
  ASSERT_TRUE(model.add(token, "", ""));
  ASSERT_TRUE(untilChanged(model, [&] { return started(model, "T1"); }));
  EXPECT_EQ(ConnectionMessages::line(model.status("T1")), "Sign-in needed");
  EXPECT_FALSE(model.vault().hasToken("T1"));
}

TEST_F(ConnectionsTest, AddRemembersSecretsAndClientIDsAndRemoveForgetsThem) {
  Connections& model = connections();
  ConnectionEntry entry = localEntry("C2", "Jira", "jira");
  entry.preset = "atlassian";
  entry.clientID = "client-7";
  ASSERT_TRUE(model.add(entry, "  tok  \n", "secret"));
  EXPECT_TRUE(model.vault().hasToken("C2"));
  EXPECT_EQ(model.vault().clientSecret("C2"), "secret");
  EXPECT_EQ(model.rememberedClientID("atlassian"), "client-7");
  EXPECT_EQ(stored().connections.size(), 1u);

  ASSERT_TRUE(untilChanged(model, [&] { return started(model, "C2"); }));
  model.remove("C2");
  ASSERT_TRUE(spinUntil([&] { return !model.vault().hasToken("C2"); }));  // deleted off the main thread
  EXPECT_TRUE(stored().connections.empty());
  EXPECT_EQ(ConnectionMessages::line(model.status("C2")), "Off");
}

TEST_F(ConnectionsTest, TicketsThroughTheJiraTools) {
  Connections& model = connections();
  ASSERT_TRUE(model.add(localEntry("J", "Jira", "jira"), "", ""));
  ASSERT_TRUE(untilChanged(model, [&] { return started(model, "J"); }));
  EXPECT_TRUE(model.hasJira());
  EXPECT_TRUE(model.canShowTickets());

  // The site is found once and stored through the settings.
  ASSERT_TRUE(spinUntil([&] { return !session->settings().jiraSite.empty(); }));
  EXPECT_EQ(session->settings().jiraSite, "https://acme.atlassian.net");

  const TicketLookup found = model.ticket("WEB-7", model.jiraSite());
  ASSERT_EQ(found.kind, TicketLookup::Kind::card);
  EXPECT_EQ(found.card.key, "WEB-7");
  EXPECT_EQ(found.card.title, "Login fails");
  EXPECT_EQ(found.card.description, "Seen on https://acme.atlassian.net");
  EXPECT_EQ(model.ticket("web-7", model.jiraSite()), TicketLookup::failure("No connected service can show this ticket."));

  const auto mine = model.myTickets(model.jiraSite());
  ASSERT_TRUE(mine);
  ASSERT_EQ(mine->size(), 2u);
  EXPECT_EQ((*mine)[1].title, "Two");
}

TEST_F(ConnectionsTest, TicketFailuresAreOneSentenceEach) {
  Connections& model = connections();
  EXPECT_EQ(model.ticket("WEB-7", ""), TicketLookup::failure("No connected service can show this ticket."));
  EXPECT_FALSE(model.myTickets(""));

  ASSERT_TRUE(model.add(localEntry("E", "Empty", "empty"), "", ""));
  ASSERT_TRUE(untilChanged(model, [&] { return started(model, "E"); }));
  // Without a site, a getter that needs a cloud id cannot be called.
  EXPECT_EQ(model.ticket("WEB-7", ""), TicketLookup::failure("No connected service can show this ticket."));
  EXPECT_EQ(model.ticket("WEB-7", "https://acme.atlassian.net"), TicketLookup::failure("Jira returned nothing for WEB-7."));
}

TEST_F(ConnectionsTest, ARefusedCallSaysToOpenItInJira) {
  Connections& model = connections();
  ASSERT_TRUE(model.add(localEntry("R", "Refusing", "refuse"), "", ""));
  ASSERT_TRUE(untilChanged(model, [&] { return started(model, "R"); }));
  EXPECT_EQ(model.ticket("WEB-7", "https://acme.atlassian.net"),
            TicketLookup::failure("WEB-7 could not be fetched. Open it in Jira instead."));
}

TEST_F(ConnectionsTest, FlatShapesUnderTheOtherToolNames) {
  Connections& model = connections();
  ASSERT_TRUE(model.add(localEntry("G", "Issues", "github"), "", ""));
  ASSERT_TRUE(untilChanged(model, [&] { return started(model, "G"); }));
  EXPECT_TRUE(model.canShowTickets());
  const TicketLookup found = model.ticket("ABC-3", "");
  ASSERT_EQ(found.kind, TicketLookup::Kind::card);
  EXPECT_EQ(found.card.title, "Flat ABC-3");
  EXPECT_EQ(found.card.type, "Task");
}

TEST_F(ConnectionsTest, SignInDoesNothingForAnUnusableAddress) {
  Connections& model = connections();
  ASSERT_TRUE(model.add(signInEntry("S", "Plain", "http://example.com/mcp"), "", ""));
  model.signIn("S");
  model.signIn("missing");
  EXPECT_TRUE(model.signingIn().empty());
  EXPECT_TRUE(model.messages().empty());
}

}  // namespace
}  // namespace tovik

namespace tovik {
namespace {

TEST_F(ConnectionsTest, TwoConnectionsOfOneNameAreToldApart) {
  Connections& model = connections();
  ASSERT_TRUE(model.add(localEntry("A", "Jira", "jira"), "", ""));
  ASSERT_TRUE(model.add(localEntry("B", "jira", "github"), "", ""));
  ASSERT_TRUE(untilChanged(model, [&] { return started(model, "A") && started(model, "B"); }));
  EXPECT_EQ(model.shownName("A"), "Jira");
  EXPECT_EQ(model.shownName("B"), "jira (2)");
  const auto prompt = session->connectedTools().prompt;
  ASSERT_TRUE(prompt);
  EXPECT_NE(prompt->find("- Jira\n"), std::string::npos) << *prompt;
  EXPECT_NE(prompt->find("- jira (2)"), std::string::npos) << *prompt;
  // The stored names stay as the user typed them.
  EXPECT_EQ(stored().connections[1].name, "jira");
}

}  // namespace
}  // namespace tovik

#include "../Connectors/Peers.h"
#include "../Connectors/PeerProcess.h"

namespace tovik {
namespace {

// The reference server over both transports, connected and switched off through the model.
TEST_F(ConnectionsTest, TheReferenceServerOverBothTransports) {
  if (!test::peersInstalled()) GTEST_SKIP() << "npm peers missing: run scripts/install-deps";
  const auto peers = test::peersFolder();
  const std::string server = (peers / "node_modules/@modelcontextprotocol/server-everything/dist/index.js").string();
  test::PeerProcess everything(
      {test::nodePath(), "--import", (peers / "loopback-listen.mjs").string(), server, "streamableHttp"}, {"PORT=0"});
  const auto port = everything.value("TOVIK_PORT");
  ASSERT_TRUE(port.has_value()) << everything.log();

  Connections& model = connections();
  ConnectionEntry web;
  web.id = "WEB";
  web.name = "Everything";
  web.address = "http://127.0.0.1:" + *port + "/mcp";
  web.auth = ConnectionEntry::kAuthNone;
  ConnectionEntry local;
  local.id = "LOCAL";
  local.name = "Everything here";
  local.command = test::nodeCommand("node_modules/@modelcontextprotocol/server-everything/dist/index.js", "stdio");
  ASSERT_TRUE(model.add(web, "", ""));
  ASSERT_TRUE(model.add(local, "", ""));
  ASSERT_TRUE(untilChanged(model, [&] { return started(model, "WEB") && started(model, "LOCAL"); }));
  for (const char* id : {"WEB", "LOCAL"}) {
    const ConnectionStatus status = model.status(id);
    ASSERT_EQ(status.kind, ConnectionStatus::Kind::ready) << id << ": " << ConnectionMessages::line(status);
    EXPECT_GE(status.tools, 10) << id;
  }
  EXPECT_EQ(session->connectedTools().tools, (std::vector<std::string>{"service_actions", "service_call"}));

  // Switched off: the session is closed and the switch is stored.
  model.setEnabled(false, "WEB");
  ASSERT_TRUE(untilChanged(model, [&] { return model.status("WEB").kind == ConnectionStatus::Kind::off; }));
  EXPECT_EQ(ConnectionMessages::line(model.status("WEB")), "Off");
  EXPECT_FALSE(stored().connections[0].enabled);
  EXPECT_EQ(model.status("LOCAL").kind, ConnectionStatus::Kind::ready);
}

}  // namespace
}  // namespace tovik

namespace tovik {
namespace {

using Clock = std::chrono::steady_clock;

// A service that lists its tools and then never answers a call.
class HangingServiceTest : public ConnectionsTest {
 protected:
  Connections& hanging() {
    options.lookupLimit = std::chrono::milliseconds(300);
    Connections& model = connections();
    EXPECT_TRUE(model.add(localEntry("H", "Jira", "hang"), "", ""));
    EXPECT_TRUE(untilChanged(model, [&] { return started(model, "H"); }));
    EXPECT_TRUE(model.canShowTickets());
    return model;
  }
};

TEST_F(HangingServiceTest, LookupsEndAtTheirTotalLimitOrTheirStop) {
  Connections& model = hanging();
  // The lookup limit ends each call; the service's own hour-long patience does not matter.
  EXPECT_EQ(model.ticket("WEB-7", "https://acme.atlassian.net"),
            TicketLookup::failure("WEB-7 could not be fetched. Open it in Jira instead."));
  EXPECT_FALSE(model.myTickets("https://acme.atlassian.net"));

  // A stop asked by the caller ends it too.
  std::stop_source stop;
  std::thread asker([&] { stop.request_stop(); });
  EXPECT_EQ(model.ticket("WEB-7", "https://acme.atlassian.net", stop.get_token()).kind, TicketLookup::Kind::failed);
  asker.join();

  // A sheet closed early stops its lookup, which then reports nothing; finished lookups
  // leave no thread behind.
  int answered = 0;
  std::stop_source sheet = model.lookUpTicket("WEB-7", [&](TicketLookup) { ++answered; });
  sheet.request_stop();
  ASSERT_TRUE(spinUntil([&] { return model.runningErrands() == 0; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(answered, 0);
  model.lookUpTicket("WEB-8", [&](TicketLookup result) {
    ++answered;
    EXPECT_EQ(result.kind, TicketLookup::Kind::failed);
  });
  ASSERT_TRUE(spinUntil([&] { return answered == 1; }));
  ASSERT_TRUE(spinUntil([&] { return model.runningErrands() == 0; }));
}

// The sheet and the agenda wait on these answers: a lookup that ran out of time must still
// say so (only the asker's own stop silences it).
TEST_F(HangingServiceTest, ALookupOutOfTimeStillAnswers) {
  Connections& model = hanging();
  session->updateSettings([](AppSettings& s) { s.jiraSite = "https://acme.atlassian.net"; });
  std::optional<TicketLookup> ticket;
  std::optional<std::optional<std::vector<TicketCard>>> mine;
  (void)model.lookUpTicket("WEB-7", [&](TicketLookup result) { ticket = result; });
  (void)model.findMyTickets([&](std::optional<std::vector<TicketCard>> found) { mine = found; });
  ASSERT_TRUE(spinUntil([&] { return ticket && mine; }));
  EXPECT_EQ(ticket->text, "WEB-7 could not be fetched. Open it in Jira instead.");
  EXPECT_EQ(ticket->kind, TicketLookup::Kind::failed);
  EXPECT_FALSE(*mine);
}

TEST_F(HangingServiceTest, QuittingDoesNotWaitForALookup) {
  options.quitWait = std::chrono::seconds(1);
  Connections& model = hanging();
  // A lookup without a limit of its own, as the sheet makes it; then the app quits.
  int answered = 0;
  model.lookUpTicket("WEB-7", [&](TicketLookup) { ++answered; });
  ASSERT_GE(model.runningErrands(), 1);
  const auto before = Clock::now();
  m_connections.reset();
  // A guard against a hang, not a speed target: the service would hold it for minutes.
  EXPECT_LT(Clock::now() - before, std::chrono::seconds(10));
  QCoreApplication::processEvents();
  EXPECT_EQ(answered, 0);
}

// A keyring that stops answering once the connection is there: every call then waits at the
// gate until the test opens it.
class StuckSecrets final : public SecretStore {
 public:
  std::expected<std::optional<std::string>, KeychainError> secret(std::string_view name) override {
    wait();
    return inner.secret(name);
  }
  std::expected<void, KeychainError> setSecret(std::optional<std::string_view> value, std::string_view name) override {
    wait();
    return inner.setSecret(value, name);
  }
  void stick() {
    std::lock_guard guard(lock);
    stuck = true;
  }
  bool waitForAStuckCall() {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(30), [&] { return waiting > 0; });
  }
  void open() {
    {
      std::lock_guard guard(lock);
      stuck = false;
    }
    changed.notify_all();
  }
  InMemorySecretStore inner;

 private:
  void wait() {
    std::unique_lock guard(lock);
    ++waiting;
    changed.notify_all();
    changed.wait(guard, [&] { return !stuck; });
    --waiting;
  }
  std::mutex lock;
  std::condition_variable changed;
  bool stuck = false;
  int waiting = 0;
};

// Removing a connection and signing it out both touch the keyring, which may never answer.
TEST_F(ConnectionsTest, QuittingAfterARemovalOrASignOutDoesNotWaitForAKeyringThatDoesNotAnswer) {
  start();
  for (const bool removing : {true, false}) {
    SCOPED_TRACE(removing ? "remove" : "sign out");
    auto keyring = std::make_shared<StuckSecrets>();
    options.quitWait = std::chrono::milliseconds(500);
    auto model = std::make_unique<Connections>(keyring, Connections::TransportMaker{}, options);
    model->attach(*session);
    ASSERT_TRUE(model->add(localEntry("K", "Tracker", "jira"), "tok", ""));
    keyring->stick();
    if (removing) {
      model->remove("K");
    } else {
      model->signOut("K");
    }
    ASSERT_TRUE(keyring->waitForAStuckCall());
    // Quit on a thread of its own, so that a quit that hangs fails the test instead of holding it.
    auto quit = std::async(std::launch::async, [&] { model.reset(); });
    const bool ended = quit.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    keyring->open();
    quit.wait();
    EXPECT_TRUE(ended) << "quitting waited for the keyring";
    EXPECT_TRUE(model == nullptr);
    EXPECT_EQ(stored().connections.empty(), removing);
    session->updateSettings([](AppSettings& settings) { settings.connections.clear(); });
  }
}

// The record of secrets still to delete, as an earlier run left it or something else put it:
// read with a bound and never waited on, and never the cause of deleting a connection's own.
TEST_F(ConnectionsTest, TheRecordOfSecretsToDeleteIsReadWithItsBounds) {
  struct Row {
    std::string name;
    std::function<void(const std::filesystem::path&)> make;
    bool strayDeleted;
  };
  const std::string padded = R"({"connections":["X"],"pad":")" + std::string(70 * 1024, 'p') + "\"}";
  const std::vector<Row> rows = {
      {"as written", [](const auto& file) { (void)writeFileAtomically(file, R"({"connections":["X","Y"]})"); }, true},
      {"over its bound", [&](const auto& file) { (void)writeFileAtomically(file, padded); }, false},
      {"a pipe in its place", [](const auto& file) { ::mkfifo(file.c_str(), 0600); }, false},
      {"not the app's", [](const auto& file) { (void)writeFileAtomically(file, R"({"connections":"X"})"); }, false},
      {"no JSON", [](const auto& file) { (void)writeFileAtomically(file, "\x01\xff[[["); }, false},
  };
  start();
  ConnectionEntry kept = signInEntry("Y", "Kept", "https://unused.example");
  kept.enabled = false;
  session->updateSettings([&](AppSettings& settings) { settings.connections = {kept}; });
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::filesystem::path file = folder / ("due-" + std::to_string(&row - rows.data()) + ".json");
    row.make(file);
    for (const char* id : {"connection:X", "connection:Y"}) ASSERT_TRUE(secrets->setSecret(R"({"token":"t"})", id));
    options.secretsDueFile = file;
    auto model = std::make_unique<Connections>(secrets, Connections::TransportMaker{}, options);
    model->attach(*session);
    EXPECT_TRUE(spinUntil([&] { return model->runningErrands() == 0; }));
    EXPECT_EQ(!model->vault().hasToken("X"), row.strayDeleted);
    EXPECT_TRUE(model->vault().hasToken("Y")) << "a connection that exists lost its token";
    if (row.strayDeleted) EXPECT_FALSE(std::filesystem::exists(file));
  }
}

TEST_F(ConnectionsTest, AKeyringThatRefusesASecretAddsNothing) {
  Connections& model = connections();
  secrets->failWrites = true;
  ConnectionEntry entry = localEntry("K", "Tracker", "jira");
  const auto added = model.add(entry, "tok", "");
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(),
            "Your keyring didn't take the token, so the connection wasn't added. Check that the keyring is unlocked, "
            "then try again.");
  EXPECT_FALSE(model.add(entry, "", "secret"));
  EXPECT_TRUE(model.entries().empty());
  EXPECT_TRUE(stored().connections.empty());

  // Once the keyring takes it, the same entry goes in.
  secrets->failWrites = false;
  ASSERT_TRUE(model.add(entry, "tok", ""));
  EXPECT_EQ(model.entries().size(), 1u);
  EXPECT_TRUE(model.vault().hasToken("K"));
}

// A keyring that refuses every write while `refusing`; the first deletion an errand asks of
// it waits until the test's own thread keeps a secret, which then waits for that deletion to
// land (or a second, when the deletion goes first).
class LateDeletionKeyring final : public SecretStore {
 public:
  std::expected<std::optional<std::string>, KeychainError> secret(std::string_view name) override {
    return m_store.secret(name);
  }
  std::expected<void, KeychainError> setSecret(std::optional<std::string_view> value, std::string_view name) override {
    const bool deletion = !value || value->empty();
    std::unique_lock lock(m_lock);
    if (deletion && std::this_thread::get_id() != m_tests && !std::exchange(m_gated, true)) {
      ++m_waiting;
      m_changed.notify_all();
      m_changed.wait_for(lock, std::chrono::seconds(1), [&] { return m_letGo; });
      auto done = write(value, name);
      --m_waiting;
      m_changed.notify_all();
      return done;
    }
    auto done = write(value, name);
    if (!deletion && done) {
      m_letGo = true;
      m_changed.notify_all();
      m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_waiting == 0; });
    }
    return done;
  }
  bool deletionWaiting() {
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_waiting > 0; });
  }
  std::atomic<bool> refusing = false;

 private:
  std::expected<void, KeychainError> write(std::optional<std::string_view> value, std::string_view name) {
    if (refusing) return std::unexpected(KeychainError::locked());
    return m_store.setSecret(value, name);
  }
  const std::thread::id m_tests = std::this_thread::get_id();
  InMemorySecretStore m_store;
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_gated = false;
  bool m_letGo = false;
  int m_waiting = 0;
};

// The sheet's entry added again after its client secret was refused: the deletion that the
// refusal asked for, landing late, leaves the token kept for the connection now added.
TEST_F(ConnectionsTest, ADeletionAskedBeforeTheSameEntryIsAddedAgainLeavesItsToken) {
  auto keyring = std::make_shared<LateDeletionKeyring>();
  start();
  m_connections = std::make_unique<Connections>(keyring, Connections::TransportMaker{}, options);
  m_connections->attach(*session);
  Connections& model = *m_connections;
  const ConnectionEntry entry = localEntry("K", "Tracker", "jira");
  keyring->refusing = true;
  ASSERT_FALSE(model.add(entry, "", "secret"));
  ASSERT_TRUE(keyring->deletionWaiting());
  keyring->refusing = false;
  ASSERT_TRUE(model.add(entry, "tok", ""));
  EXPECT_TRUE(spinUntil([&] { return model.runningErrands() == 0; }));
  EXPECT_TRUE(model.vault().hasToken("K")) << "a deletion asked before the entry was added again took its token";
  EXPECT_EQ(model.entries().size(), 1u);
}

}  // namespace
}  // namespace tovik

namespace tovik {
namespace {

// Waits for a sign-in through the real peers, which take a while under the sanitizers.
template <typename Predicate>
bool waitLong(Predicate done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A sign-in whose browser step ends after the connection was removed keeps nothing.
TEST_F(ConnectionsTest, RemovingAConnectionDropsTheTokensOfItsLateSignIn) {
  if (!test::peersInstalled()) GTEST_SKIP() << "npm peers missing: run scripts/install-deps";
  test::PeerProcess peers({test::nodePath(), (test::peersFolder() / "auth-peers.mjs").string()}, {"AT_TTL=300"});
  ASSERT_TRUE(peers.value("TOVIK_READY").has_value()) << peers.log();
  std::mutex lock;
  std::vector<std::string> opened;
  options.signInPort = test::freePort();
  options.openInBrowser = [&](const std::string& url) {
    std::lock_guard guard(lock);
    opened.push_back(url);
  };
  Connections& model = connections();
  ASSERT_TRUE(model.add(signInEntry("LATE", "Auth Peer", *peers.value("TOVIK_MCP")), "", ""));
  model.signIn("LATE");
  ASSERT_TRUE(waitLong([&] {
    std::lock_guard guard(lock);
    return !opened.empty();
  }));

  model.remove("LATE");
  EXPECT_FALSE(model.signingIn().contains("LATE"));
  // The user finishes in the browser anyway.
  std::string url;
  {
    std::lock_guard guard(lock);
    url = opened[0];
  }
  test::PeerProcess curl({"curl", "-sS", "-L", "--max-redirs", "10", "--max-time", "30", "-b", "", "-o", "/dev/null", url});
  curl.value("TOVIK_NEVER", std::chrono::seconds(30));  // waits for curl to end
  ASSERT_TRUE(waitLong([&] { return model.runningErrands() == 0; }));
  // The secrets are deleted off the main thread.
  ASSERT_TRUE(spinUntil([&] {
    return !model.vault().isSignedIn("LATE") &&
           !secrets->secret(ConnectionVault::itemName("LATE")).value_or(std::nullopt).has_value();
  }));
  EXPECT_TRUE(model.messages().empty());
}

// A service whose metadata names a plain-http sign-in page on another host is told as such.
TEST_F(ConnectionsTest, AnInsecureSignInPageIsNamedAndNotOpened) {
  if (!test::peersInstalled()) GTEST_SKIP() << "npm peers missing: run scripts/install-deps";
  test::PeerProcess peers({test::nodePath(), (test::peersFolder() / "auth-peers.mjs").string()}, {"UNSAFE_AUTH=1"});
  ASSERT_TRUE(peers.value("TOVIK_READY").has_value()) << peers.log();
  int opened = 0;
  options.signInPort = test::freePort();
  options.openInBrowser = [&](const std::string&) { ++opened; };
  Connections& model = connections();
  ASSERT_TRUE(model.add(signInEntry("HTTP", "Auth Peer", *peers.value("TOVIK_MCP")), "", ""));
  model.signIn("HTTP");
  ASSERT_TRUE(waitLong([&] { return !model.signingIn().contains("HTTP"); }));
  ASSERT_TRUE(model.messages().contains("HTTP"));
  EXPECT_EQ(model.messages().at("HTTP"), "The service's sign-in page isn't a secure address, so it wasn't opened.");
  EXPECT_EQ(opened, 0);
}

// A service that refuses every connection is told as out of reach, not as one without a
// browser sign-in.
TEST_F(ConnectionsTest, SigningInToAServiceThatCannotBeReachedSaysSo) {
  int opened = 0;
  options.signInPort = test::freePort();
  options.openInBrowser = [&](const std::string&) { ++opened; };
  Connections& model = connections();
  ASSERT_TRUE(model.add(signInEntry("DOWN", "Down", "http://127.0.0.1:" + std::to_string(test::freePort()) + "/mcp"), "", ""));
  model.signIn("DOWN");
  ASSERT_TRUE(waitLong([&] { return model.messages().contains("DOWN"); }));
  EXPECT_EQ(model.messages().at("DOWN"),
            "The service could not be reached. Check the address and your connection, then try again.");
  EXPECT_EQ(opened, 0);
}

// A sign-in left waiting in the browser holds the one redirect port: a sign-in asked for
// later, of another connection or of the same one again, takes over at once instead of
// waiting out its five minutes; a second press right after the first opens nothing more.
TEST_F(ConnectionsTest, ASignInLeftInTheBrowserGivesWayToTheNextOne) {
  if (!test::peersInstalled()) GTEST_SKIP() << "npm peers missing: run scripts/install-deps";
  test::PeerProcess peers({test::nodePath(), (test::peersFolder() / "auth-peers.mjs").string()}, {"AT_TTL=300"});
  ASSERT_TRUE(peers.value("TOVIK_READY").has_value()) << peers.log();
  std::atomic<int> opened = 0;
  options.signInPort = test::freePort();
  options.openInBrowser = [&](const std::string&) { ++opened; };
  auto now = std::chrono::steady_clock::now();
  options.clock = [&] { return now; };
  Connections& model = connections();
  for (const char* id : {"FIRST", "SECOND"}) {
    ConnectionEntry entry;
    entry.id = id;
    entry.name = std::string("Auth Peer ") + id;
    entry.address = *peers.value("TOVIK_MCP");
    entry.auth = ConnectionEntry::kAuthSignIn;
    ASSERT_TRUE(model.add(entry, "", ""));
  }
  const auto spinUntilOpened = [&](int count) {
    return waitLong([&] {
      QCoreApplication::processEvents();
      return opened >= count;
    });
  };
  model.signIn("FIRST");
  model.signIn("FIRST");  // a double click
  ASSERT_TRUE(spinUntilOpened(1));
  model.signIn("SECOND");
  ASSERT_TRUE(spinUntilOpened(2)) << "the second sign-in never reached the browser";
  EXPECT_EQ(model.signingIn(), std::set<std::string>{"SECOND"});
  EXPECT_FALSE(model.messages().contains("SECOND"));
  EXPECT_FALSE(model.messages().contains("FIRST"));
  // The same connection again, pressed just inside a double click's time and then once its
  // page was left: its browser page opens anew.
  now += std::chrono::milliseconds(1900);
  model.signIn("SECOND");
  now += std::chrono::milliseconds(200);
  model.signIn("SECOND");
  ASSERT_TRUE(spinUntilOpened(3)) << "a sign-in left in the browser could not be started again";
  EXPECT_EQ(model.signingIn(), std::set<std::string>{"SECOND"});
  EXPECT_EQ(opened, 3);
  model.remove("SECOND");
  ASSERT_TRUE(waitLong([&] { return model.runningErrands() == 0; }));
}

}  // namespace
}  // namespace tovik

#include "support/TestHTTPServer.h"

namespace tovik {
namespace {

// A web service over real HTTP that lists one tool and never answers the DELETE that ends a
// session: the closing must hold up neither the next change nor quitting.
class UnendingSessionTest : public ConnectionsTest {
 protected:
  void serve(const test::HTTPRequest& r, test::HTTPResponder& out) {
    if (r.method == "DELETE") {
      {
        std::lock_guard guard(lock);
        ++deletes;
      }
      changed.notify_all();
      std::unique_lock guard(lock);
      changed.wait(guard, out.stopToken(), [] { return false; });
      return;
    }
    const auto message = JSONValue::parse(r.body);
    const JSONValue* id = message ? message->get("id") : nullptr;
    if (!id) return out.respond(202, "");
    JSONValue result = JSONValue::object();
    const std::string method = message->string("method").value_or("");
    if (method == "initialize") {
      result = JSONValue::object({{"protocolVersion", "2025-06-18"},
                                  {"capabilities", JSONValue::object({{"tools", JSONValue::object()}})},
                                  {"serverInfo", JSONValue::object({{"name", "unending"}, {"version", "1"}})}});
    } else if (method == "tools/list") {
      result = JSONValue::object({{"tools", JSONValue::array({JSONValue::object(
                                                {{"name", "echo"},
                                                 {"description", "Says it again."},
                                                 {"inputSchema", JSONValue::object({{"type", "object"}})}})})}});
    }
    const JSONValue reply = JSONValue::object({{"jsonrpc", "2.0"}, {"id", *id}, {"result", result}});
    out.respond(200, reply.serialized(), {{"Content-Type", "application/json"}, {"Mcp-Session-Id", "S1"}});
  }

  bool deletesReach(int count) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(30), [&] { return deletes >= count; });
  }

  std::mutex lock;
  std::condition_variable_any changed;
  int deletes = 0;  // guarded by lock
  test::TestHTTPServer server{[this](const test::HTTPRequest& r, test::HTTPResponder& out) { serve(r, out); }};
};

TEST_F(UnendingSessionTest, SwitchingTryingAgainAndQuittingDoNotWaitForTheClosing) {
  using Clock = std::chrono::steady_clock;
  Connections& model = connections();
  ConnectionEntry web;
  web.id = "WEB";
  web.name = "Unending";
  web.address = server.url() + "/mcp";
  web.auth = ConnectionEntry::kAuthNone;
  ASSERT_TRUE(model.add(web, "", ""));
  ASSERT_TRUE(untilChanged(model, [&] { return started(model, "WEB"); }));
  ASSERT_EQ(model.status("WEB").kind, ConnectionStatus::Kind::ready) << ConnectionMessages::line(model.status("WEB"));

  // Each unanswered closing would have held the next change, or quitting, for a minute.
  const auto began = Clock::now();
  model.setEnabled(false, "WEB");
  ASSERT_TRUE(deletesReach(1));
  model.setEnabled(true, "WEB");
  ASSERT_TRUE(untilChanged(model, [&] { return started(model, "WEB"); }));
  EXPECT_EQ(model.status("WEB").kind, ConnectionStatus::Kind::ready);
  model.retry("WEB");
  ASSERT_TRUE(untilChanged(model, [&] { return started(model, "WEB"); }));
  EXPECT_EQ(model.status("WEB").kind, ConnectionStatus::Kind::ready);
  ASSERT_TRUE(deletesReach(2));

  // Quitting with both closings unanswered.
  m_connections.reset();
  // A guard against a hang, not a speed target.
  EXPECT_LT(Clock::now() - began, std::chrono::seconds(20));
}

}  // namespace
}  // namespace tovik

namespace tovik {
namespace {

// A local tool server that stops once connected is shown failed, with the sentence its row
// shows beside Try Again, and trying again starts it anew (the stand-in stays the second time).
TEST_F(ConnectionsTest, ALocalServerThatStopsIsShownFailedAndTriedAgain) {
  const std::filesystem::path mark =
      std::filesystem::path(::testing::TempDir()) / ("tovik-stops-" + std::to_string(::getpid()));
  std::filesystem::remove(mark);
  Connections& model = connections();
  ConnectionEntry entry = localEntry("LOCAL", "Local Tools", "jira");
  entry.command =
      R"(read a; echo '{"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","capabilities":{}}}'; )"
      R"(read b; read c; echo '{"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"one"},{"name":"two"}]}}'; )"
      "if [ -e '" + mark.string() + "' ]; then exec sleep 60; fi; touch '" + mark.string() + "'; exit 0";
  ASSERT_TRUE(model.add(entry, "", ""));
  ASSERT_TRUE(untilChanged(model, [&] { return model.status("LOCAL").kind == ConnectionStatus::Kind::failed; }))
      << ConnectionMessages::line(model.status("LOCAL"));
  EXPECT_EQ(ConnectionMessages::line(model.status("LOCAL")), "Local Tools stopped running.");

  model.retry("LOCAL");
  ASSERT_TRUE(untilChanged(model, [&] { return started(model, "LOCAL"); }));
  EXPECT_EQ(ConnectionMessages::line(model.status("LOCAL")), "Connected \u00B7 2 tools");
  std::filesystem::remove(mark);
}

}  // namespace
}  // namespace tovik

namespace tovik {
namespace {

using namespace std::chrono_literals;

// Two web services over real HTTP: one that never answers anything, and a healthy one that
// lists one tool and ends its sessions. Each connection's start, closing and keyring work is
// its own errand, so the silent one, still starting, holds up nothing of the healthy one's.
class SilentBesideHealthyTest : public ConnectionsTest {
 protected:
  void answer(const test::HTTPRequest& r, test::HTTPResponder& out) {
    if (r.method == "DELETE") {
      note("DELETE");
      return out.respond(200, "");
    }
    const auto message = JSONValue::parse(r.body);
    const JSONValue* id = message ? message->get("id") : nullptr;
    if (!id) return out.respond(202, "");
    const std::string method = message->string("method").value_or("");
    note(method);
    JSONValue result = JSONValue::object();
    if (method == "initialize") {
      result = JSONValue::object({{"protocolVersion", "2025-06-18"},
                                  {"capabilities", JSONValue::object({{"tools", JSONValue::object()}})},
                                  {"serverInfo", JSONValue::object({{"name", "healthy"}, {"version", "1"}})}});
    } else if (method == "tools/list") {
      result = JSONValue::object({{"tools", JSONValue::array({JSONValue::object(
                                                {{"name", "echo"}, {"inputSchema", JSONValue::object({{"type", "object"}})}})})}});
    }
    const JSONValue reply = JSONValue::object({{"jsonrpc", "2.0"}, {"id", *id}, {"result", result}});
    out.respond(200, reply.serialized(), {{"Content-Type", "application/json"}, {"Mcp-Session-Id", "H1"}});
  }
  void note(const std::string& what) {
    {
      std::lock_guard guard(lock);
      ++seen[what];
    }
    changed.notify_all();
  }
  int count(const std::string& what) {
    std::lock_guard guard(lock);
    return seen[what];
  }
  // Waits for the healthy service to see `what` for the `n`th time, while the model's
  // answers reach it through the event loop. The silent one would hold each for a minute.
  bool reaches(const std::string& what, int n) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (count(what) < n) {
      if (std::chrono::steady_clock::now() > until) return false;
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  static ConnectionEntry web(const std::string& id, const std::string& name, const std::string& address) {
    ConnectionEntry entry;
    entry.id = id;
    entry.name = name;
    entry.address = address + "/mcp";
    entry.auth = ConnectionEntry::kAuthNone;
    return entry;
  }

  std::mutex lock;
  std::condition_variable_any changed;
  std::map<std::string, int> seen;  // guarded by lock
  int silentAsked = 0;              // guarded by lock
  test::TestHTTPServer silent{[this](const test::HTTPRequest&, test::HTTPResponder& out) {
    std::unique_lock guard(lock);
    ++silentAsked;
    changed.notify_all();
    changed.wait(guard, out.stopToken(), [] { return false; });
  }};
  test::TestHTTPServer healthy{[this](const test::HTTPRequest& r, test::HTTPResponder& out) { answer(r, out); }};
};

TEST_F(SilentBesideHealthyTest, TheHealthyOneActsAtOnceWhileTheSilentOneIsStillStarting) {
  // Both kept from an earlier run: they start together as the model is made.
  start();
  session->updateSettings([&](AppSettings& s) {
    s.connections = {web("SILENT", "Silent", silent.url()), web("OK", "Healthy", healthy.url())};
  });
  options.quitWait = 1s;
  m_connections = std::make_unique<Connections>(secrets, Connections::TransportMaker{}, options);
  m_connections->attach(*session);
  Connections& model = *m_connections;
  ASSERT_TRUE(spinUntil([&] { return model.status("OK").kind == ConnectionStatus::Kind::ready; }))
      << ConnectionMessages::line(model.status("OK"));
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, 10s, [&] { return silentAsked > 0; }));
  }

  // Each of these went behind the silent start, a minute later.
  struct Step {
    const char* name;
    std::function<void()> act;
    const char* reaching;  // what the healthy service sees next
  };
  const std::vector<Step> steps{
      {"Switch off", [&] { model.setEnabled(false, "OK"); }, "DELETE"},
      {"Switch on", [&] { model.setEnabled(true, "OK"); }, "tools/list"},
      {"Try Again", [&] { model.retry("OK"); }, "tools/list"},
      {"Sign Out", [&] { model.signOut("OK"); }, "tools/list"},
      {"Remove", [&] { model.remove("OK"); }, "DELETE"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const int before = count(step.reaching);
    step.act();
    EXPECT_TRUE(reaches(step.reaching, before + 1)) << "held behind the silent connection";
    EXPECT_EQ(model.status("SILENT").kind, ConnectionStatus::Kind::connecting);
  }
  EXPECT_EQ(model.status("OK").kind, ConnectionStatus::Kind::off);

  // Quitting with the silent start still under way.
  const auto quitting = std::chrono::steady_clock::now();
  m_connections.reset();
  // A guard against a hang, not a speed target: the silent start lasts a minute.
  EXPECT_LT(std::chrono::steady_clock::now() - quitting, 5s);
}

}  // namespace
}  // namespace tovik
