// The test desktop itself, with every optional part: what other modules' tests rely on.
#include <gtest/gtest.h>

#include "AssistantCore/AtomicFile.h"
#include "support/desktop/TestDesktop.h"

namespace tovik {
namespace {

using testing::TestDesktop;

TEST(StorageTestDesktop, EveryPartIsUpAndPrivate) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  const std::string folder = TestDesktop::folder().string();
  for (const char* variable : {"HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    SCOPED_TRACE(variable);
    ASSERT_NE(std::getenv(variable), nullptr);
    // rfind from position 0 can match only at the start, so 0 means the value begins with the
    // private folder and npos means it doesn't.
    EXPECT_EQ(std::string(std::getenv(variable)).rfind(folder, 0), 0u);
  }
  // Both variables name one bus, so the PolicyKit1 name asked for on the system bus below lives
  // beside the session's names.
  EXPECT_EQ(std::string(std::getenv("DBUS_SESSION_BUS_ADDRESS")), std::string(std::getenv("DBUS_SYSTEM_BUS_ADDRESS")));

  EXPECT_TRUE(TestDesktop::hasName("org.freedesktop.secrets"));
  EXPECT_TRUE(TestDesktop::hasName("org.freedesktop.Notifications"));
  EXPECT_TRUE(TestDesktop::hasName("org.freedesktop.PolicyKit1", TestDesktop::Bus::system));
  EXPECT_FALSE(TestDesktop::hasName("org.freedesktop.portal.Desktop")) << "nothing is started on demand";

  // The notification fake records calls.
  auto notified = TestDesktop::run({"gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications",
                                    "--object-path", "/org/freedesktop/Notifications", "--method",
                                    "org.freedesktop.Notifications.Notify", "Tovik", "0", "", "Title", "Body", "[]",
                                    "{}", "--", "-1"});
  EXPECT_EQ(notified.exitCode, 0) << notified.err;
  // Asserted, because the next line dereferences the optional.
  ASSERT_TRUE(TestDesktop::notifyLog());
  EXPECT_NE(readFile(*TestDesktop::notifyLog()).value_or("").find("Notify \"Tovik\""), std::string::npos);

  // The polkit fake denies until told otherwise.
  auto checked = TestDesktop::run({"pkcheck", "--action-id", "com.tovik.app.confirm-owner", "--process",
                                   std::to_string(getpid())});
  // pkcheck exits with 1 when the action is not authorised and with 0 when it is.
  EXPECT_EQ(checked.exitCode, 1) << checked.out << checked.err;

  // X, its window manager and the tray host.
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  auto wm = TestDesktop::run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
  // xprop prints a window id only if a window manager has set this property on the root window.
  EXPECT_NE(wm.out.find("window id"), std::string::npos) << wm.out << wm.err;
  // xdotool's search fails when no window matches, so exit code 0 alone proves the tray host is
  // there.
  EXPECT_EQ(TestDesktop::run({"xdotool", "search", "--classname", "trayer"}).exitCode, 0);
}

TEST(StorageTestDesktop, KeyringCanBeLockedStoppedAndStartedAgain) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  // secret-tool reads the secret from standard input, here pw, so it never appears among the
  // arguments.
  auto stored = TestDesktop::run({"secret-tool", "store", "--label=t", "service", "s", "account", "a"}, "pw");
  ASSERT_EQ(stored.exitCode, 0) << stored.err;
  EXPECT_FALSE(TestDesktop::isKeyringLocked());
  ASSERT_TRUE(TestDesktop::lockKeyring());
  // Only the output is compared: a locked keyring may refuse in whatever way it likes, as long as
  // the secret stays in.
  EXPECT_NE(TestDesktop::run({"secret-tool", "lookup", "service", "s", "account", "a"}).out, "pw");
  ASSERT_TRUE(TestDesktop::stopKeyring());
  EXPECT_FALSE(TestDesktop::hasName("org.freedesktop.secrets"));
  ASSERT_TRUE(TestDesktop::startKeyring());
  EXPECT_FALSE(TestDesktop::isKeyringLocked());
  // The secret outlives the stopped service, and startKeyring leaves the keyring unlocked, so the
  // lookup needs no further step.
  EXPECT_EQ(TestDesktop::run({"secret-tool", "lookup", "service", "s", "account", "a"}).out, "pw");
}

}  // namespace
}  // namespace tovik
