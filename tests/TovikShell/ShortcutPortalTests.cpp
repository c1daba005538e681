// The panel key through the desktop's global shortcuts portal: the real QtDBus client against a
// stand-in portal (a child process on the test desktop's private bus) that answers as the portal
// does, declines, never answers, or has a stranger forge its key presses.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <chrono>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "TovikKit/shell/ShortcutPortal.h"
#include "support/desktop/TestDesktop.h"

namespace tovik::testing {
namespace {

using namespace std::chrono_literals;
using Kind = ShortcutPortal::Bound::Kind;

void ensureCore() {
  static int argc = 1;
  static char name[] = "ShortcutPortalTests";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// The stand-in portal, running until the test ends.
struct FakePortal {
  explicit FakePortal(const char* answer) {
    log = QString::fromStdString((TestDesktop::folder() / "portal.log").string());
    QFile::remove(log);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start("/usr/bin/python3", {TOVIK_FAKE_PORTAL, "--answer", answer, "--log", log});
    ready = process.waitForReadyRead(15000) && process.readLine().startsWith("ready");
  }
  ~FakePortal() {
    process.kill();
    process.waitForFinished(5000);
  }
  bool call(const char* method) {
    return TestDesktop::run({"gdbus", "call", "--session", "--dest", "org.freedesktop.portal.Desktop", "--object-path",
                             "/org/freedesktop/portal/desktop", "--method", std::string("org.tovik.FakePortal.") + method})
               .out.find("true") != std::string::npos;
  }
  std::vector<QJsonObject> calls() const {
    std::vector<QJsonObject> out;
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& line : file.readAll().split('\n')) {
      if (!line.isEmpty()) out.push_back(QJsonDocument::fromJson(line).object());
    }
    return out;
  }
  QProcess process;
  QString log;
  bool ready = false;
};

// Takes in every signal the bus had sent this process before now: the bus answers a call after
// them, and what they posted to this thread runs before a later queued call.
void takeInFromTheBus() {
  (void)QDBusConnection::sessionBus().interface()->isServiceRegistered("org.freedesktop.DBus");
  bool taken = false;
  QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { taken = true; }, Qt::QueuedConnection);
  EXPECT_TRUE(QTest::qWaitFor([&] { return taken; }));
}

struct Outcome {
  std::optional<ShortcutPortal::Bound> bound;
  int activations = 0;
};

void bindOn(ShortcutPortal& portal, Outcome& outcome, const std::string& trigger) {
  QObject::connect(&portal, &ShortcutPortal::activated, [&outcome] { ++outcome.activations; });
  portal.bind(trigger, [&outcome](const ShortcutPortal::Bound& b) { outcome.bound = b; });
}

TEST(ShortcutPortal, TriggersNameThePresetsKeysAsTheShortcutsFormDoes) {
  EXPECT_EQ(ShortcutPortal::trigger("control-option-space"), "CTRL+ALT+space");
  EXPECT_EQ(ShortcutPortal::trigger("option-command-space"), "ALT+LOGO+space");
  EXPECT_EQ(ShortcutPortal::trigger("control-space"), "CTRL+space");
}

// Bound with the user's key as its preferred trigger; the portal's own key presses show the
// panel, a stranger's forged ones do not; closing the client closes its session.
TEST(ShortcutPortal, TheKeyIsBoundAndOnlyThePortalsPressesCount) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  ensureCore();
  FakePortal fake("bind");
  ASSERT_TRUE(fake.ready);
  auto portal = std::make_unique<ShortcutPortal>(QDBusConnection::sessionBus());
  Outcome outcome;
  bindOn(*portal, outcome, "CTRL+ALT+space");
  ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.bound.has_value(); }, 15000));
  EXPECT_EQ(outcome.bound->kind, Kind::bound) << outcome.bound->why;
  EXPECT_EQ(outcome.bound->trigger, "Press CTRL+ALT+space");
  const auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1]["call"].toString(), "BindShortcuts");
  const QJsonObject wanted = calls[1]["shortcuts"].toArray().at(0).toObject();
  EXPECT_EQ(wanted["id"].toString(), "panel");
  EXPECT_EQ(wanted["preferred_trigger"].toString(), "CTRL+ALT+space");

  ASSERT_TRUE(fake.call("Press"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return outcome.activations == 1; }, 10000));
  // A forged press, then a real one: only the real one arrives, after the forged one.
  ASSERT_TRUE(fake.call("ForgedPress"));
  ASSERT_TRUE(fake.call("Press"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return outcome.activations >= 2; }, 10000));
  takeInFromTheBus();
  EXPECT_EQ(outcome.activations, 2);

  // The user gives the panel another key in the desktop's settings: the new key is told.
  std::string rebound;
  QObject::connect(portal.get(), &ShortcutPortal::triggerChanged, [&rebound](const std::string& t) { rebound = t; });
  ASSERT_TRUE(fake.call("Rebind"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !rebound.empty(); }, 10000));
  EXPECT_EQ(rebound, "Super+T");

  portal.reset();
  EXPECT_TRUE(QTest::qWaitFor([&] { return fake.calls().size() == 3; }, 10000));
  EXPECT_EQ(fake.calls().back()["call"].toString(), "Close");
}

// Each way the desktop can fail to give a key is told, within the time limit, and none shows
// the panel.
TEST(ShortcutPortal, NoPortalADeclineAnUnboundKeyAndASilentPortalAreToldInTime) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  ensureCore();
  struct Row {
    const char* answer;  // none: no portal on the bus
    Kind kind;
  } rows[] = {{nullptr, Kind::absent}, {"cancel", Kind::refused}, {"unbound", Kind::refused}, {"silent", Kind::failed}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.answer ? row.answer : "no portal");
    std::unique_ptr<FakePortal> fake;
    if (row.answer) {
      fake = std::make_unique<FakePortal>(row.answer);
      ASSERT_TRUE(fake->ready);
    }
    ShortcutPortal portal(QDBusConnection::sessionBus(), ShortcutPortal::Limits{2s, 2s, 2s});
    Outcome outcome;
    bindOn(portal, outcome, "CTRL+space");
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.bound.has_value(); }, 15000));
    EXPECT_EQ(outcome.bound->kind, row.kind) << outcome.bound->why;
    if (fake) fake->call("Press");
    takeInFromTheBus();
    EXPECT_EQ(outcome.activations, 0);
  }
}

}  // namespace
}  // namespace tovik::testing
