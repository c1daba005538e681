// Notifications through the notification fake on the test desktop's bus: what is sent,
// replacing and removing by identifier, opening, and notifications planned for later.
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "TovikKit/shell/DesktopNotifier.h"
#include "support/desktop/TestDesktop.h"

namespace tovik {
namespace {

using testing::TestDesktop;
using testing::waitUntil;
using namespace std::chrono_literals;

// Drives a real DesktopNotifier and judges it by the log of the notification fake, which is read
// afresh and searched for the text of the D-Bus calls it received. The notifier's own lists of
// delivered and pending identifiers are checked beside that log, and clicks are played back as
// signals from the server. Calls and answers arrive later than the code that causes them, so an
// expected entry is polled for, while an entry that must not appear is looked for only after a
// settling time.
std::string notifyCalls() {
  std::ifstream in(*TestDesktop::notifyLog());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Steps on by one character, so overlapping matches count too: "aa" is found twice in "aaa".
int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The notification server tells that the user clicked notification `id`.
void clickNotification(unsigned id, const std::string& action = "default") {
  const auto result = TestDesktop::run(
      {"gdbus", "call", "--session", "-d", "org.freedesktop.Notifications", "-o",
       "/org/freedesktop/Notifications", "-m", "org.freedesktop.DBus.Mock.EmitSignal",
       "org.freedesktop.Notifications", "ActionInvoked", "us",
       "[<uint32 " + std::to_string(id) + ">, <'" + action + "'>]"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
}

class DesktopNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TOVIK_REQUIRE_TEST_DESKTOP();
    // The space after each identifier keeps repeated openings apart, so a second one would show in
    // the exact comparison.
    notifier.onOpen = [this](const std::string& id) { opened += id + " "; };
  }
  // Passes with `times` matches or more, so it can't show that something was sent just once or not
  // at all; the tests compare count() with 0 for that.
  bool logHas(const std::string& part, int times = 1) {
    return waitUntil([&] { return count(notifyCalls(), part) >= times; }, 5s);
  }

  DesktopNotifier notifier;
  std::string opened;
};

TEST_F(DesktopNotifierTest, PostsReplacesAndRemovesByIdentifier) {
  std::optional<bool> granted;
  notifier.requestAuthorization([&](bool ok) { granted = ok; });
  ASSERT_TRUE(waitUntil([&] { return granted.has_value(); }));
  EXPECT_TRUE(*granted);

  notifier.note("today", "Your day", "Two meetings. Click to see it.");
  // The number after the program's name is the identifier to replace, and 0 asks for a new
  // notification.
  ASSERT_TRUE(logHas("Notify \"Tovik\" 0 \"\" \"Your day\" \"Two meetings. Click to see it.\""))
      << notifyCalls();
  EXPECT_EQ(notifier.deliveredIdentifiers(), std::vector<std::string>{"today"});
  testing::settle(300ms);  // the server's answer numbers it
  // Posting the same identifier again replaces the one shown (server id 1).
  notifier.note("today", "Your day", "Three meetings.");
  ASSERT_TRUE(logHas("Notify \"Tovik\" 1 \"\" \"Your day\" \"Three meetings.\"")) << notifyCalls();

  notifier.note("meeting", "Stand-up", "In 5 minutes");
  ASSERT_TRUE(logHas("\"Stand-up\"")) << notifyCalls();
  testing::settle(200ms);
  // An identifier that was never posted must not disturb the removal of the others in the list.
  notifier.removeDelivered({"today", "never-posted"});
  ASSERT_TRUE(logHas("CloseNotification 1")) << notifyCalls();
  EXPECT_EQ(notifier.deliveredIdentifiers(), std::vector<std::string>{"meeting"});
}

TEST_F(DesktopNotifierTest, OpeningANotificationNamesItsIdentifier) {
  notifier.note("change-review", "Tovik changed 2 files", "Click to review them.");
  notifier.note("tovik-remind-A1", "Call Anna", "");
  ASSERT_TRUE(waitUntil([&] { return notifier.deliveredIdentifiers().size() == 2; }));
  // The server numbers notifications in the order they came, so 2 is the reminder and 1 the change
  // review.
  clickNotification(2);
  EXPECT_TRUE(waitUntil([&] { return opened == "tovik-remind-A1 "; })) << opened;
  // Another program's notification, or another button, is not ours to open.
  clickNotification(77);
  clickNotification(1, "dismiss");
  testing::settle(300ms);
  EXPECT_EQ(opened, "tovik-remind-A1 ");
}

TEST_F(DesktopNotifierTest, RemovedBeforeTheServerAnsweredIsClosedOnceNumbered) {
  notifier.note("change-review", "Tovik changed a file", "Click to review it.");
  // No answer has been waited for here, so the server's number may still be unknown; the close has
  // to follow once it is.
  notifier.removeDelivered({"change-review"});
  EXPECT_TRUE(logHas("CloseNotification 1")) << notifyCalls();
  EXPECT_TRUE(notifier.deliveredIdentifiers().empty());
}

TEST_F(DesktopNotifierTest, PlannedNotificationsShowWhenDueUnlessRemoved) {
  const auto soon = QDateTime::currentDateTimeUtc().addMSecs(600);
  notifier.schedule("tovik-remind-B2", "Water the plants", "", soon);
  notifier.schedule("tovik-remind-C3", "Cancelled", "", soon);
  // Two days past its time, this one is due at once and so never counts as pending below.
  notifier.schedule("tovik-remind-D4", "Long ago", "", soon.addDays(-2));
  EXPECT_TRUE(logHas("\"Long ago\"")) << notifyCalls();
  EXPECT_EQ(notifier.pendingIdentifiers(), (std::vector<std::string>{"tovik-remind-B2", "tovik-remind-C3"}));
  notifier.removePending({"tovik-remind-C3"});
  testing::settle(300ms);
  // About 300 ms of the 600 have gone, so the reminder must still be held back.
  EXPECT_EQ(count(notifyCalls(), "Water the plants"), 0);
  EXPECT_TRUE(logHas("\"Water the plants\"")) << notifyCalls();
  // Both reminders had the same due time, so with one shown, the cancelled one would have appeared
  // by now as well.
  testing::settle(500ms);
  EXPECT_EQ(count(notifyCalls(), "Cancelled"), 0);
  EXPECT_TRUE(notifier.pendingIdentifiers().empty());
}

}  // namespace
}  // namespace tovik
