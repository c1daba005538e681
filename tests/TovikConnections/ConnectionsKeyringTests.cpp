// The connections model over a real gnome-keyring on the test's private bus, cross-checked
// with secret-tool. The daemon is stopped (SIGSTOP, as a hung keyring) for longer than a D-Bus
// call waits for its answer, so the model's keyring calls fail while the daemon still holds
// them; then it is let go and answers what it holds.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "AssistantCore/AtomicFile.h"
#include "ConnectionsFixture.h"
#include "Storage/CachingSecretStore.h"
#include "Storage/KeychainSecretStore.h"
#include "support/desktop/TestDesktop.h"

namespace tovik {
namespace {

using testing::TestDesktop;

// Longer than a D-Bus call waits for its answer (25 s), so every call made meanwhile has failed.
constexpr auto kHung = std::chrono::seconds(27);

ConnectionEntry webEntry(const std::string& id) {
  ConnectionEntry entry;
  entry.id = id;
  entry.name = "Web Thing " + id;
  // Nothing listens there: the connection fails at once and asks nothing more of the keyring.
  entry.address = "https://127.0.0.1:9/mcp";
  entry.auth = ConnectionEntry::kAuthToken;
  return entry;
}

class ConnectionsKeyring : public ::tovik::testing::ConnectionsTest {
 protected:
  void SetUp() override {
    TOVIK_REQUIRE_TEST_DESKTOP();
    ASSERT_TRUE(TestDesktop::hasName("org.freedesktop.secrets")) << "run with --keyring";
    m_service = std::string("com.tovik.test.") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    keychain = std::make_shared<KeychainSecretStore>(m_service);
    options.keyringWait = std::chrono::milliseconds(300);
    options.keyringRetry = std::chrono::milliseconds(200);
    options.secretsDueFile = folder / "connection-secrets-due.json";
    start();
  }
  void TearDown() override {
    resume();
    if (TestDesktop::isRunning() && !TestDesktop::hasName("org.freedesktop.secrets")) TestDesktop::startKeyring();
    model.reset();
    if (keychain) keychain->removeAll();
  }

  std::unique_ptr<Connections> made() {
    auto made = std::make_unique<Connections>(std::make_shared<CachingSecretStore>(keychain),
                                              Connections::TransportMaker{}, options);
    made->attach(*session);
    return made;
  }
  void pause() { ASSERT_TRUE(m_paused = TestDesktop::pauseKeyring(true)); }
  void resume() {
    if (m_paused) TestDesktop::pauseKeyring(false);
    m_paused = false;
  }
  // Lets the keyring's calls run out of time while the events of the main thread go on.
  void hang() {
    const auto until = std::chrono::steady_clock::now() + kHung;
    while (std::chrono::steady_clock::now() < until) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // The connection's keyring items, as another program sees them.
  size_t items(const std::string& id) const {
    auto r = TestDesktop::run({"secret-tool", "search", "--all", "service", m_service, "account", "connection:" + id});
    size_t count = 0;
    for (size_t at = r.out.find("[/"); at != std::string::npos; at = r.out.find("[/", at + 1)) ++count;
    return count;
  }
  std::string record() const {
    return readFile(options.secretsDueFile).value_or("");
  }
  bool waitLong(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  std::shared_ptr<KeychainSecretStore> keychain;
  std::unique_ptr<Connections> model;

 private:
  std::string m_service;
  bool m_paused = false;
};

// An addition the model gave up (out of time, or cancelled) and a removal, both while the
// keyring holds its calls past their time: once it answers, no token is left of either.
TEST_F(ConnectionsKeyring, WhatTheKeyringTookWhileItDidNotAnswerIsDeletedOnceItAnswers) {
  model = made();
  ASSERT_TRUE(model->add(webEntry("B"), "secret-token-456", ""));
  ASSERT_EQ(items("B"), 1u);
  // Read once before, so that the write is the one call of each addition that meets the hung
  // keyring (a first read would take a D-Bus wait of its own before it).
  for (const char* id : {"A", "C"}) EXPECT_FALSE(model->vault().hasToken(id));

  pause();
  std::optional<std::expected<std::string, std::string>> outOfTime;
  model->addLater(webEntry("A"), "secret-token-123", "", [&](auto added) { outOfTime = added; });
  bool cancelledTold = false;
  std::stop_source cancelled =
      model->addLater(webEntry("C"), "secret-token-789", "", [&](auto) { cancelledTold = true; });
  cancelled.request_stop();
  ASSERT_TRUE(spinUntil([&] { return outOfTime.has_value(); }));
  ASSERT_FALSE(*outOfTime);
  EXPECT_EQ(outOfTime->error(), Connections::keyringUnansweredText());
  model->remove("B");
  EXPECT_TRUE(stored().connections.empty());
  hang();
  resume();

  EXPECT_TRUE(waitLong([&] { return items("A") + items("B") + items("C") == 0; }))
      << "left in the keyring: A " << items("A") << ", B " << items("B") << ", C " << items("C");
  EXPECT_FALSE(cancelledTold);
  EXPECT_TRUE(stored().connections.empty());
  EXPECT_TRUE(waitLong([&] { return record().empty(); })) << record();
}

// A removal made while no keyring runs is done at the next start; quitting does not wait for it.
TEST_F(ConnectionsKeyring, ARemovalTheKeyringCouldNotTakeIsDoneAtTheNextStart) {
  model = made();
  ASSERT_TRUE(model->add(webEntry("B"), "secret-token-456", ""));
  ASSERT_TRUE(model->add(webEntry("K"), "kept-token", ""));
  ASSERT_TRUE(TestDesktop::stopKeyring());
  model->remove("B");
  ASSERT_TRUE(waitLong([&] { return record().find("\"B\"") != std::string::npos; })) << record();
  auto quit = std::async(std::launch::async, [&] { model.reset(); });
  EXPECT_EQ(quit.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "quitting waited for the keyring";
  quit.wait();
  ASSERT_TRUE(TestDesktop::startKeyring());
  ASSERT_FALSE(TestDesktop::isKeyringLocked());
  // Nothing of the first run deletes it any more.
  ASSERT_EQ(items("B"), 1u);

  model = made();
  EXPECT_TRUE(waitLong([&] { return items("B") == 0; }));
  EXPECT_TRUE(waitLong([&] { return record().empty(); })) << record();
  // The connection that stays keeps its token.
  EXPECT_EQ(items("K"), 1u);
  EXPECT_EQ(stored().connections.size(), 1u);
}

}  // namespace
}  // namespace tovik
