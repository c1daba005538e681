// The signed-out view on the test desktop against the scripted account service: an address
// refused, then a code sent, a wrong code told, and the right one signing in; each state a
// screenshot.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "Accounts/Account.h"
#include "FakeAccountService.h"
#include "SessionFixture.h"
#include "Storage/InMemorySecretStore.h"
#include "Storage/KeychainSecretStore.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/setup/AccountSections.h"
#include "TovikKit/setup/SignedOutView.h"
#include "ViewsTestSupport.h"
#include "support/desktop/TestDesktop.h"

namespace tovik::testing {
namespace {

const char* kSessionReply =
    R"({"access_token":"acc-1","refresh_token":"ref-1","expires_in":3600,"user":{"id":"user-1","email":"me@example.com"}})";

class SignedOutViewTest : public SessionTest {
 protected:
  test::FakeAccountService service;
  std::shared_ptr<Account> held = std::make_shared<Account>(
      AccountService{service.url(), "pub"}, std::make_shared<AccountWeb>(), std::make_shared<InMemorySecretStore>());
  Account& account = *held;

  bool shows(QWidget* root, const QString& words) {
    for (QLabel* label : root->findChildren<QLabel*>()) {
      if (label->isVisible() && label->text() == words) return true;
    }
    return false;
  }
};

TEST(SignedOutViewCode, SixNumberCharactersMakeACode) {
  EXPECT_TRUE(SignedOutView::codeIsComplete("123456"));
  EXPECT_TRUE(SignedOutView::codeIsComplete("12 34-56"));
  EXPECT_FALSE(SignedOutView::codeIsComplete("12345"));
  EXPECT_FALSE(SignedOutView::codeIsComplete("abcdef"));
  EXPECT_TRUE(SignedOutView::codeIsComplete(QString::fromUtf8("\u0661\u0662\u0663\u0664\u0665\u0666")));
}

TEST_F(SignedOutViewTest, TheEmailCodeSignInWithTheKeyboard) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  QWidget window;
  window.resize(460, 520);
  Skinned::apply(&window, SkinCatalog::skin("system", {}));
  auto* view = new SignedOutView(held, "your conversations and your memory", &window);
  auto* column = new QVBoxLayout(&window);
  column->addWidget(view);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  auto* send = findNamed(view, "Send me a code");
  ASSERT_NE(send, nullptr);
  EXPECT_FALSE(send->isEnabled());
  saveScreenshot(&window, "30-signed-out");

  // A refused address: the service's sentence stays under the field.
  service.set("/base/auth/v1/otp", 400, R"({"msg":"Signups not allowed"})");
  findNamed<QLineEdit>(view, "Your email address")->setFocus();
  type("me@example.com");
  EXPECT_TRUE(send->isEnabled());
  press(Qt::Key_Return);
  ASSERT_TRUE(spinUntil([&] { return account.state().problem.has_value() && !account.state().busy; }));
  ASSERT_TRUE(spinUntil([&] { return shows(view, QString::fromStdString(*account.state().problem)); }));
  saveScreenshot(&window, "31-signed-out-refused");

  // The code is sent; a wrong code is told and kept.
  service.set("/base/auth/v1/otp", 200, "{}");
  findNamed<QLineEdit>(view, "Your email address")->setFocus();
  press(Qt::Key_Return);
  ASSERT_TRUE(spinUntil([&] { return shows(view, "A code was sent to me@example.com."); }));
  auto* code = findNamed<QLineEdit>(view, "The 6-digit code");
  ASSERT_NE(code, nullptr);
  code->setFocus();
  type("12345");
  EXPECT_FALSE(findNamed(view, "Sign in")->isEnabled());
  type("9");
  EXPECT_TRUE(findNamed(view, "Sign in")->isEnabled());
  service.set("/base/auth/v1/verify", 403, R"({"msg":"Token has expired or is invalid"})");
  press(Qt::Key_Return);
  ASSERT_TRUE(spinUntil([&] { return account.state().problem.has_value() && !account.state().busy; }));
  ASSERT_TRUE(spinUntil([&] { return shows(view, QString::fromStdString(*account.state().problem)); }));
  EXPECT_EQ(code->text(), "123459");
  saveScreenshot(&window, "32-signed-out-code");

  // The right code signs in and empties the field.
  service.set("/base/auth/v1/verify", 200, kSessionReply);
  press(Qt::Key_Return);
  ASSERT_TRUE(spinUntil([&] { return account.isSignedIn() && code->text().isEmpty(); }));
}

TEST_F(SignedOutViewTest, TheAccountPaneSignsInShowsTheAccountAndSignsOut) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  QWidget window;
  window.resize(520, 520);
  Skinned::apply(&window, SkinCatalog::skin("system", {}));
  auto* pane = new AccountSections(held, &window);
  int asked = 0;
  pane->confirmDeletion = [&] {
    ++asked;
    return false;
  };
  auto* column = new QVBoxLayout(&window);
  column->addWidget(pane);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  saveScreenshot(&window, "33-account-signed-out");

  // An address of only spaces: the button is off, Return still asks and is told.
  findNamed<QLineEdit>(pane, "Email address")->setFocus();
  type("   ");
  EXPECT_FALSE(findNamed(pane, "Send code")->isEnabled());
  press(Qt::Key_Return);
  ASSERT_TRUE(spinUntil([&] { return shows(pane, "That doesn't look like an email address."); }));

  findNamed<QLineEdit>(pane, "Email address")->clear();
  type(" Me@Example.com ");
  press(Qt::Key_Return);
  ASSERT_TRUE(spinUntil([&] { return findNamed<QLineEdit>(pane, "Code") != nullptr; }));
  EXPECT_TRUE(shows(pane, "A six-digit code was sent to me@example.com. Type it here, or use the link in the email "
                          "on this computer."));
  findNamed<QLineEdit>(pane, "Code")->setFocus();
  type("12 34 56");
  EXPECT_TRUE(findNamed(pane, "Sign in")->isEnabled());
  service.set("/base/auth/v1/verify", 200, kSessionReply);
  service.set("/base/rest/v1/rpc/memory_room", 200, R"([{"used":1572864,"room":1073741824}])");
  press(Qt::Key_Return);
  ASSERT_TRUE(spinUntil([&] { return shows(pane, "1.5 MB of 1 GB"); }));
  EXPECT_TRUE(shows(pane, "me@example.com"));
  saveScreenshot(&window, "34-account-signed-in");

  // Deleting asks first; cancelled, nothing is sent.
  findNamed(pane, QString::fromUtf8("Delete my account\u2026"))->click();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(account.isSignedIn());

  findNamed(pane, "Sign out")->click();
  ASSERT_TRUE(spinUntil([&] { return findNamed(pane, "Send code") != nullptr; }));
  EXPECT_FALSE(account.isSignedIn());
  EXPECT_EQ(findNamed<QLineEdit>(pane, "Email address")->text(), " Me@Example.com ");
}

// The account service's sign-out, answered only once the test lets it go (a service that
// answers late, after Quit asked the request to stop); the rest through the loopback service.
class LateSignOut final : public AccountSending {
 public:
  std::expected<std::pair<int, std::string>, AccountTransportError> send(const AccountRequest& request,
                                                                        std::stop_token stop) override {
    if (!request.url.ends_with("/auth/v1/logout")) return m_web.send(request, stop);
    std::unique_lock lock(m_mutex);
    ++m_waiting;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_released; });
    return std::unexpected(AccountTransportError{28});
  }
  bool waiting() {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_waiting > 0; });
  }
  void release() {
    {
      std::lock_guard lock(m_mutex);
      m_released = true;
    }
    m_changed.notify_all();
  }

 private:
  AccountWeb m_web;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_waiting = 0;
  bool m_released = false;
};

// Quit while "Sign out" waits on the service: the program stops the account's requests and
// lets go of the account and its pane at once; the sign-out still ends, on the account it
// holds, and the session leaves the keyring.
TEST_F(SignedOutViewTest, ASignOutUnderWayAtQuitEndsOnTheAccountItHolds) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  auto web = std::make_shared<LateSignOut>();
  auto secrets = std::make_shared<InMemorySecretStore>();
  auto signedIn = std::make_shared<Account>(AccountService{service.url(), "pub"}, web, secrets);
  service.set("/base/auth/v1/otp", 200, "{}");
  service.set("/base/auth/v1/verify", 200, kSessionReply);
  signedIn->sendCode("me@example.com");
  signedIn->signIn("123456");
  ASSERT_TRUE(signedIn->isSignedIn());
  ASSERT_TRUE(secrets->secret(Account::secretName).value_or(std::nullopt).has_value());

  auto window = std::make_unique<QWidget>();
  auto* pane = new AccountSections(signedIn, window.get());
  (new QVBoxLayout(window.get()))->addWidget(pane);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  findNamed(pane, "Sign out")->click();
  ASSERT_TRUE(web->waiting());

  signedIn->stop();
  window.reset();
  signedIn.reset();
  web->release();
  EXPECT_TRUE(spinUntil([&] { return secrets->secret(Account::secretName).value_or("kept") == std::nullopt; }))
      << "the session stayed in the keyring";
}

// The real keyring, telling when a removal was asked of it.
class ToldKeyring final : public SecretStore {
 public:
  explicit ToldKeyring(std::shared_ptr<KeychainSecretStore> inner) : m_inner(std::move(inner)) {}
  std::expected<std::optional<std::string>, KeychainError> secret(std::string_view name) override {
    return m_inner->secret(name);
  }
  std::expected<void, KeychainError> setSecret(std::optional<std::string_view> value, std::string_view name) override {
    if (!value) removing = true;
    return m_inner->setSecret(value, name);
  }
  std::atomic<bool> removing = false;

 private:
  const std::shared_ptr<KeychainSecretStore> m_inner;
};

const char* kQuitKeyringService = "com.tovik.test.QuitDuringSignOut";

// In a process of its own: signed in, "Sign out" pressed while the keyring's daemon is stopped,
// then the application ends as the program's does. Exits 0 when that end took under 5 s (the
// bus's limit for the keyring's call is 25 s).
void quitWhileTheKeyringHoldsASignOut() {
  test::FakeAccountService service;
  service.set("/base/auth/v1/otp", 200, "{}");
  service.set("/base/auth/v1/verify", 200, kSessionReply);
  auto keyring = std::make_shared<ToldKeyring>(std::make_shared<KeychainSecretStore>(kQuitKeyringService));
  auto account = std::make_shared<Account>(AccountService{service.url(), "pub"}, std::make_shared<AccountWeb>(), keyring);
  account->sendCode("me@example.com");
  account->signIn("123456");
  if (!account->isSignedIn()) std::_Exit(2);
  auto window = std::make_unique<QWidget>();
  auto* pane = new AccountSections(account, window.get());
  (new QVBoxLayout(window.get()))->addWidget(pane);
  window->show();
  if (!QTest::qWaitForWindowExposed(window.get())) std::_Exit(3);
  if (!TestDesktop::pauseKeyring(true)) std::_Exit(4);
  findNamed(pane, "Sign out")->click();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!keyring->removing && std::chrono::steady_clock::now() < limit) QTest::qWait(10);
  if (!keyring->removing) std::_Exit(5);
  // The program's end: the controller with its windows and account goes, then the application.
  account->stop();
  window.reset();
  account.reset();
  const auto began = std::chrono::steady_clock::now();
  delete QCoreApplication::instance();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  std::fprintf(stderr, "the application's end took %lld ms\n", static_cast<long long>(took.count()));
  std::_Exit(took < std::chrono::seconds(5) ? 0 : 1);
}

// Quit while "Sign out" waits on a keyring that does not answer: the application's end waits
// for no account call.
TEST(SignedOutViewDeathTest, QuitDuringASignOutTheKeyringHoldsEndsAtOnce) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  ASSERT_TRUE(TestDesktop::hasName("org.freedesktop.secrets")) << "run with --keyring";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(quitWhileTheKeyringHoldsASignOut(), ::testing::ExitedWithCode(0), "");
  ASSERT_TRUE(TestDesktop::pauseKeyring(false));
  KeychainSecretStore(kQuitKeyringService).removeAll();
}

}  // namespace
}  // namespace tovik::testing
