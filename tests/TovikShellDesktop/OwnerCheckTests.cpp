// The owner check against the polkit fake on the test desktop's bus, told how to answer;
// and the clipboard copy that clears itself.
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QGuiApplication>
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "TovikKit/shell/OwnerCheck.h"
#include "support/desktop/TestDesktop.h"

namespace tovik {
namespace {

using testing::TestDesktop;
using testing::waitUntil;
using namespace std::chrono_literals;

// Tells the polkit fake how to answer, through its mock interface.
void polkitMock(const std::string& method, std::vector<std::string> args) {
  // The "--" ends gdbus's own options, so an argument that starts with a dash is still passed on
  // as a value.
  std::vector<std::string> argv{"gdbus", "call", "--system", "-d", "org.freedesktop.PolicyKit1",
                                "-o", "/org/freedesktop/PolicyKit1/Authority",
                                "-m", "org.freedesktop.DBus.Mock." + method, "--"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto result = TestDesktop::run(argv);
  // A fatal failure here leaves only this helper; the test that called it is marked failed but
  // runs on.
  ASSERT_EQ(result.exitCode, 0) << result.err;
}

// Reads the whole log again on each call, so the text holds what the fake has written up to that
// moment.
std::string polkitCalls() {
  std::ifstream in(*TestDesktop::polkitLog());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// An empty result means that no answer came within 10 seconds, which the tests keep apart from a
// plain false. The wait's own result can be dropped because the answer tells the same.
std::optional<bool> confirmNow(OwnerCheck& check) {
  std::optional<bool> answer;
  check.confirm("erase everything Tovik keeps", [&](bool ok) { answer = ok; });
  waitUntil([&] { return answer.has_value(); }, 10s);
  return answer;
}

// Like confirmNow, but through the call that also hands back the reason when the check could not
// be made.
std::optional<OwnerAnswer> askNow(OwnerCheck& check) {
  std::optional<OwnerAnswer> answer;
  check.ask("erase everything Tovik keeps", [&](OwnerAnswer given) { answer = given; });
  waitUntil([&] { return answer.has_value(); }, 10s);
  return answer;
}

// One way for polkit to answer and what the check must make of it. A refusal and a check that
// could not be made both leave `confirmed` false; only `problem` tells them apart.
struct PolkitCase {
  const char* name;
  // The mock's set-up: a method of org.freedesktop.DBus.Mock and its arguments; none = as started.
  std::string method;
  std::vector<std::string> args;
  bool confirmed;
  // Why the check could not be made; none when polkit answered yes or no.
  std::optional<OwnerCheckProblem> problem;
};
// Lets a failing case be reported by its name instead of a dump of its bytes.
void PrintTo(const PolkitCase& c, std::ostream* out) { *out << c.name; }


class OwnerCheckAnswers : public ::testing::TestWithParam<PolkitCase> {
 protected:
  void SetUp() override { TOVIK_REQUIRE_TEST_DESKTOP(); }
};

// The D-Bus types of CheckAuthorization's arguments: the subject as a kind with its properties,
// the action's identifier, the details, the flags and a cancellation identifier. A replaced method
// must take the same types as the call that the check sends.
const std::string kCheckSignature = "(sa{sv})sa{ss}us";

TEST_P(OwnerCheckAnswers, OnlyAnExplicitYesConfirms) {
  // With no method named, the fake keeps its starting behaviour, which is to refuse.
  if (!GetParam().method.empty()) polkitMock(GetParam().method, GetParam().args);
  OwnerCheck check;
  const auto answer = askNow(check);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->confirmed, GetParam().confirmed);
  EXPECT_EQ(answer->problem, GetParam().problem);
  // Asked for our action, with user interaction allowed (the 1 after the details).
  const std::string calls = polkitCalls();
  EXPECT_NE(calls.find("CheckAuthorization"), std::string::npos) << calls;
  EXPECT_NE(calls.find("\"com.tovik.app.confirm-owner\""), std::string::npos) << calls;
  EXPECT_NE(calls.find("erase everything Tovik keeps"), std::string::npos) << calls;
  // Matches the end of the details, the flag and the opening quote of the cancellation identifier,
  // so a 1 elsewhere in the log doesn't count.
  EXPECT_NE(calls.find("} 1 \""), std::string::npos) << calls;
}

// The reply's two booleans are "authorized" and "challenge". (False, True) means that someone
// would have to authenticate but nobody was asked, hence noAgent. Two cases raise D-Bus errors
// with different outcomes: a dismissed dialog is the user's own no and carries no problem, while
// an unregistered action is a problem to report. A reply of the wrong type must never pass for a
// yes, even when its text is "yes".
INSTANTIATE_TEST_SUITE_P(
    Answers, OwnerCheckAnswers,
    ::testing::Values(
        PolkitCase{"Refused", "", {}, false, std::nullopt},
        PolkitCase{"Authorized", "SetAllowed", {"['com.tovik.app.confirm-owner']"}, true, std::nullopt},
        PolkitCase{"AnotherActionAllowed", "SetAllowed", {"['com.example.other']"}, false, std::nullopt},
        PolkitCase{"ChallengeWithoutAgent",
                   "AddMethod",
                   {"org.freedesktop.PolicyKit1.Authority", "CheckAuthorization", kCheckSignature,
                    "(bba{ss})", "ret = (False, True, {})"},
                   false,
                   OwnerCheckProblem::noAgent},
        // What polkitd answers for an action whose file is not installed.
        PolkitCase{"UnknownAction",
                   "AddMethod",
                   {"org.freedesktop.PolicyKit1.Authority", "CheckAuthorization", kCheckSignature,
                    "(bba{ss})",
                    "raise dbus.exceptions.DBusException('Action com.tovik.app.confirm-owner is not registered', "
                    "name='org.freedesktop.PolicyKit1.Error.Failed')"},
                   false,
                   OwnerCheckProblem::unknownAction},
        PolkitCase{"Cancelled",
                   "AddMethod",
                   {"org.freedesktop.PolicyKit1.Authority", "CheckAuthorization", kCheckSignature,
                    "(bba{ss})",
                    "raise dbus.exceptions.DBusException('dismissed', "
                    "name='org.freedesktop.PolicyKit1.Error.Cancelled')"},
                   false,
                   std::nullopt},
        PolkitCase{"MalformedReply",
                   "AddMethod",
                   {"org.freedesktop.PolicyKit1.Authority", "CheckAuthorization", kCheckSignature, "s",
                    "ret = 'yes'"},
                   false,
                   OwnerCheckProblem::failed}),
    [](const ::testing::TestParamInfo<PolkitCase>& info) { return std::string(info.param.name); });

TEST(OwnerCheck, APolkitThatNeverAnswersIsNotAYes) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  // The action is allowed before the fake is made to hang, so a yes stands ready and only the
  // missing reply can turn the result into a no.
  polkitMock("SetAllowed", {"['com.tovik.app.confirm-owner']"});
  polkitMock("SimulateHang", {"true"});
  // Far below the 10 seconds askNow waits, so the answer has to come from the check's own time
  // limit.
  OwnerCheck check(OwnerCheck::Options{.timeLimit = 700ms});
  const auto answer = askNow(check);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->confirmed);
  EXPECT_EQ(answer->problem, OwnerCheckProblem::noAnswer);
}

TEST(OwnerCheck, WithoutASystemBusItIsNotAYesAndSaysWhy) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  // Nothing listens at this address, so the connection fails without touching the test desktop's
  // real system bus.
  OwnerCheck check(OwnerCheck::Options{.busAddress = "unix:path=/nonexistent/tovik-no-bus"});
  const auto answer = askNow(check);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->confirmed);
  EXPECT_EQ(answer->problem, OwnerCheckProblem::noSystemBus);
  // The plain call says it in a message over the window that asked.
  EXPECT_EQ(confirmNow(check), false);
  QMessageBox* shown = nullptr;
  // confirm() returns no handle to its message, so the visible box is searched for among the
  // top-level windows, again and again because it may appear after the answer.
  waitUntil([&] {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible()) shown = box;
    }
    return shown != nullptr;
  }, 5s);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->text().toStdString(), ownerCheckSentence(OwnerCheckProblem::noSystemBus));
  shown->close();
}

TEST(OwnerCheck, WithoutPolkitOnTheBusItIsNotAYes) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  OwnerCheck check(OwnerCheck::Options{.actionID = "com.tovik.app.confirm-owner"});
  // Stop the fake: find its process through the bus and end it.
  const auto pid = TestDesktop::run({"gdbus", "call", "--system", "-d", "org.freedesktop.DBus", "-o",
                                     "/org/freedesktop/DBus", "-m",
                                     "org.freedesktop.DBus.GetConnectionUnixProcessID",
                                     "org.freedesktop.PolicyKit1"});
  ASSERT_EQ(pid.exitCode, 0) << pid.err;
  // gdbus prints the reply as a tuple such as "(uint32 1234,)". Cutting after the first space
  // leaves "1234,)", and stoul stops at the comma, giving 1234.
  const std::string number = pid.out.substr(pid.out.find(' ') + 1);
  ASSERT_EQ(TestDesktop::run({"kill", std::to_string(std::stoul(number))}).exitCode, 0);
  // The signal only asks the process to end; the check must not start while the name still has an
  // owner, or the fake could still answer it.
  ASSERT_TRUE(TestDesktop::waitForName("org.freedesktop.PolicyKit1", false, TestDesktop::Bus::system));
  const auto answer = askNow(check);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->confirmed);
  // Either reason will do, as long as the result is not mistaken for a refusal by the user, which
  // would carry no problem.
  EXPECT_TRUE(answer->problem == OwnerCheckProblem::noPolkit || answer->problem == OwnerCheckProblem::failed);
}

class CopyBriefly : public ::testing::Test {
 protected:
  void SetUp() override { TOVIK_REQUIRE_TEST_DESKTOP(); }
  // Static, so the waiting lambdas can call it without capturing the fixture.
  static QString board() { return QGuiApplication::clipboard()->text(); }
};

TEST_F(CopyBriefly, ClearsAfterTheTime) {
  OwnerCheck check;
  check.copyBriefly("key words", 0.3);
  // The text must be on the clipboard as soon as the call returns, before the clearing time starts
  // to matter.
  EXPECT_EQ(board(), "key words");
  EXPECT_TRUE(waitUntil([] { return board().isEmpty(); }, 3s));
}

TEST_F(CopyBriefly, LeavesWhatWasCopiedLaterAlone) {
  OwnerCheck check;
  check.copyBriefly("key words", 0.4);
  // Something else is copied meanwhile.
  QGuiApplication::clipboard()->setText("mine");
  // Well past the 0.4 seconds, so the clearing has had its chance to run and must have spared the
  // newer text.
  testing::settle(700ms);
  EXPECT_EQ(board(), "mine");
}

// The first copy is due to clear at 500 ms and the second, made at about 250 ms, at about 750 ms.
// The check at about 650 ms falls between them: a first timer still in force would already have
// emptied the clipboard.
TEST_F(CopyBriefly, OnlyTheLastOfTwoCopiesClears) {
  OwnerCheck check;
  check.copyBriefly("first", 0.5);
  testing::settle(250ms);
  check.copyBriefly("second", 0.5);
  testing::settle(400ms);  // the first copy's time is up
  EXPECT_EQ(board(), "second");
  EXPECT_TRUE(waitUntil([] { return board().isEmpty(); }, 3s));
}

}  // namespace
}  // namespace tovik
