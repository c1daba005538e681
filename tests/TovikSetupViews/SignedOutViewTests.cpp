// The signed-out view on the test desktop against the scripted account service: an address
// refused, then a code sent, a wrong code told, and the right one signing in; each state a
// screenshot.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "Accounts/Account.h"
#include "FakeAccountService.h"
#include "SessionFixture.h"
#include "Storage/InMemorySecretStore.h"
#include "TovikKit/looks/Skinned.h"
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
  Account account{AccountService{service.url(), "pub"}, std::make_shared<AccountWeb>(),
                  std::make_shared<InMemorySecretStore>()};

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
  auto* view = new SignedOutView(account, "your conversations and your memory", &window);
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

}  // namespace
}  // namespace tovik::testing
