// The account's session over a real gnome-keyring on the test's private bus, cross-checked
// with secret-tool. The daemon is stopped (SIGSTOP, as a hung keyring) while the user signs
// out, so the session's removal runs out of time; then it is let go.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Accounts/Account.h"
#include "FakeAccountService.h"
#include "Storage/KeychainSecretStore.h"
#include "support/desktop/TestDesktop.h"

namespace tovik {
namespace {

using testing::TestDesktop;

const char* kSessionReply =
    R"({"access_token":"acc-1","refresh_token":"ref-1","expires_in":3600,"user":{"id":"user-1","email":"a@b.co"}})";

class AccountsKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    TOVIK_REQUIRE_TEST_DESKTOP();
    ASSERT_TRUE(TestDesktop::hasName("org.freedesktop.secrets")) << "run with --keyring";
    m_service = std::string("com.tovik.test.") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    keychain = std::make_shared<KeychainSecretStore>(m_service);
    char pattern[] = "/tmp/tovik-account-keyring-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    mark = folder / "account-signed-out.json";
  }
  void TearDown() override {
    if (m_paused) TestDesktop::pauseKeyring(false);
    if (keychain) keychain->removeAll();
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }

  // The program starting: the account as it reads what is kept.
  std::unique_ptr<Account> started() {
    return std::make_unique<Account>(AccountService{service.url(), "pub"}, std::make_shared<AccountWeb>(), keychain,
                                     [] { return std::chrono::system_clock::now(); }, mark);
  }
  // The session as another program sees it in the keyring.
  std::optional<std::string> lookedUp() const {
    auto r = TestDesktop::run(
        {"secret-tool", "lookup", "service", m_service, "account", std::string(Account::secretName)});
    if (r.exitCode != 0) return std::nullopt;
    return r.out;
  }
  void pause(bool paused) {
    ASSERT_TRUE(TestDesktop::pauseKeyring(paused));
    m_paused = paused;
  }

  test::FakeAccountService service;
  std::shared_ptr<KeychainSecretStore> keychain;
  std::filesystem::path folder;
  std::filesystem::path mark;

 private:
  std::string m_service;
  bool m_paused = false;
};

TEST_F(AccountsKeyring, AStartAfterASignOutTheKeyringDidNotTakeIsSignedOut) {
  auto account = started();
  account->sendCode("a@b.co");
  service.set("/base/auth/v1/verify", 200, kSessionReply);
  account->signIn("123456");
  ASSERT_TRUE(account->isSignedIn()) << account->state().problem.value_or("");
  ASSERT_TRUE(lookedUp());
  ASSERT_TRUE(started()->isSignedIn());

  service.set("/base/auth/v1/logout", 204, "");
  pause(true);
  account->signOut();
  EXPECT_FALSE(account->isSignedIn());
  pause(false);
  // The keyring did not take the removal: the session is still there once it answers.
  ASSERT_TRUE(lookedUp()) << "the keyring took the removal after all; nothing is shown";
  EXPECT_TRUE(std::filesystem::exists(mark));

  // The next start is signed out, and finishes the removal now that the keyring answers.
  EXPECT_FALSE(started()->isSignedIn());
  EXPECT_EQ(lookedUp(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(mark));
  EXPECT_FALSE(started()->isSignedIn());
}

// In the same run: once the keyring answers again, the removal it did not take is asked for
// again and lands, so the user is signed out in the keyring without a restart.
TEST_F(AccountsKeyring, ASignOutTheKeyringDidNotTakeIsFinishedOnceItAnswers) {
  auto account = started();
  std::atomic<int> told = 0;
  account->setOnSignOutUnfinished([&] { ++told; });
  account->sendCode("a@b.co");
  service.set("/base/auth/v1/verify", 200, kSessionReply);
  account->signIn("123456");
  ASSERT_TRUE(account->isSignedIn()) << account->state().problem.value_or("");
  ASSERT_TRUE(lookedUp());

  service.set("/base/auth/v1/logout", 204, "");
  pause(true);
  account->signOut();
  EXPECT_FALSE(account->isSignedIn());
  EXPECT_EQ(told, 1) << "the keyring's silence was not told";
  std::jthread finishing([&](std::stop_token stop) { account->finishSignOut(stop, std::chrono::seconds(1)); });
  pause(false);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((lookedUp() || std::filesystem::exists(mark)) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(lookedUp(), std::nullopt) << "the session stayed in the keyring";
  EXPECT_FALSE(std::filesystem::exists(mark));
  EXPECT_FALSE(account->signOutUnfinished());
  finishing.join();  // ended by itself
  EXPECT_FALSE(started()->isSignedIn());
}

}  // namespace
}  // namespace tovik
