// The planner on the test desktop: memory reminders through the notification fake, and the
// meeting banner, agenda strip and Today view as real widgets under an X server and window
// manager, with screenshots in $TOVIK_SCREENSHOTS.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <QAccessible>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <atomic>
#include <semaphore>
#include <QVBoxLayout>

#include "PlannerTestSupport.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/planner/AgendaStrip.h"
#include "TovikKit/planner/MeetingBanner.h"
#include "TovikKit/planner/PlannerExecutors.h"
#include "TovikKit/planner/ReminderKeeper.h"
#include "TovikKit/planner/ScheduledReminders.h"
#include "TovikKit/planner/TodayView.h"
#include "support/ShownAsText.h"
#include "support/desktop/TestDesktop.h"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::kBerlin;
using testing::ManualExecutors;
using testing::TestDesktop;
using testing::timed;
using testing::wall;

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limit.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

void settle(std::chrono::milliseconds time) {
  waitUntil([] { return false; }, time);
}

void screenshot(QWidget& window, const std::string& name) {
  const char* folder = std::getenv("TOVIK_SCREENSHOTS");
  if (!folder) return;
  QDir().mkpath(folder);
  window.grab().save(QString("%1/%2.png").arg(folder, QString::fromStdString(name)));
}

std::string notifyCalls() {
  std::ifstream in(*TestDesktop::notifyLog());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

MemoryItem kept(std::string id, Instant remindAt, std::string text) {
  MemoryItem m;
  m.id = std::move(id);
  m.text = std::move(text);
  m.remindAt = std::chrono::time_point_cast<MemoryDate::duration>(remindAt);
  return m;
}

// Posts a notification over org.freedesktop.Notifications, as the app's notifier does.
class Notifications {
 public:
  std::expected<void, std::string> show(const std::string&, const std::string& title, const std::string& body) {
    auto call = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                               "org.freedesktop.Notifications", "Notify");
    call << QString("Tovik") << 0u << QString() << QString::fromStdString(title) << QString::fromStdString(body)
         << QStringList() << QVariantMap() << -1;
    auto reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ErrorMessage) return std::unexpected(reply.errorMessage().toStdString());
    return {};
  }
};

// Memory reminders reach the desktop's notification server at their minute, once, and a
// relaunch that plans them again does not show them again.
TEST(PlannerDesktop, RemindersReachTheNotificationServerOnceAcrossARelaunch) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  std::string pattern = (fs::temp_directory_path() / "tovik-planner-notify-XXXXXX").string();
  fs::path home = ::mkdtemp(pattern.data());
  Instant clock = wall(2026, 10, 12, 14, 29, 50);
  std::vector<MemoryItem> ahead{kept("A1", wall(2026, 10, 12, 14, 30, 45), "Pay the rent"),
                                kept("B2", wall(2026, 10, 12, 14, 32, 0), "Water the plants")};
  auto launch = [&](Notifications& notifier) {
    auto center = std::make_shared<ScheduledReminders>(ScheduledReminders::Options{
        home / "reminders-shown", [&] { return clock; },
        [&notifier](const std::string& id, const std::string& title, const std::string& body,
                    ScheduledReminders::Options::Answered answered) { answered(notifier.show(id, title, body)); }});
    return std::make_unique<ReminderKeeper>(ReminderKeeper::Options{center, [&] { return clock; }});
  };
  {
    Notifications notifier;
    auto keeper = launch(notifier);
    keeper->keep(ahead);
    for (; clock < wall(2026, 10, 12, 14, 30, 0); clock += 1s) keeper->tick();
    settle(300ms);
    EXPECT_EQ(count(notifyCalls(), "Pay the rent"), 0) << notifyCalls();
    clock += 1s;
    keeper->tick();
    ASSERT_TRUE(waitUntil([] { return count(notifyCalls(), "Pay the rent") == 1; })) << notifyCalls();
    EXPECT_EQ(count(notifyCalls(), "\"Pay the rent\" \"Tovik noticed the date when you kept this. Open Tovik to see it.\""),
              1)
        << notifyCalls();
    for (; clock < wall(2026, 10, 12, 14, 30, 30); clock += 1s) keeper->tick();
  }
  // The relaunch plans both again within the same minute.
  Notifications notifier;
  auto keeper = launch(notifier);
  keeper->keep(ahead);
  for (; clock <= wall(2026, 10, 12, 14, 32, 0); clock += 1s) keeper->tick();
  ASSERT_TRUE(waitUntil([] { return count(notifyCalls(), "Water the plants") == 1; })) << notifyCalls();
  settle(300ms);
  EXPECT_EQ(count(notifyCalls(), "Pay the rent"), 1) << notifyCalls();
  EXPECT_FALSE(keeper->problem());
  fs::remove_all(home);
}

class ScriptedSource : public AgendaSource {
 public:
  AgendaAccess access = AgendaAccess::granted;
  std::vector<AgendaEvent> stored;
  bool failing = false;  // reads fail, as when the calendar service is gone from the bus
  bool cameLate = false;  // the store came after the start
  std::vector<std::string> unread;  // calendars that fail beside those that read
  AgendaAccess status() override { return access; }
  void ask(std::function<void(AgendaAccess)> done) override { done(access); }
  std::vector<AgendaEvent> events(Instant, Instant, std::stop_token) override { return stored; }
  std::optional<AgendaRead> read(Instant, Instant, std::stop_token) override {
    if (failing) return std::nullopt;
    return AgendaRead{stored, unread};
  }
  bool needsRestart() override { return cameLate; }
};

// A source whose read waits until the test lets it go.
class HeldSource : public AgendaSource {
 public:
  HeldSource(std::shared_ptr<std::binary_semaphore> held, std::shared_ptr<std::atomic<bool>> blocked)
      : m_held(std::move(held)), m_blocked(std::move(blocked)) {}
  AgendaAccess status() override { return AgendaAccess::granted; }
  void ask(std::function<void(AgendaAccess)> done) override { done(AgendaAccess::granted); }
  std::vector<AgendaEvent> events(Instant, Instant, std::stop_token) override {
    *m_blocked = true;
    m_held->acquire();
    return {};
  }

 private:
  std::shared_ptr<std::binary_semaphore> m_held;
  std::shared_ptr<std::atomic<bool>> m_blocked;
};

// A panel-like window holding the planner's views, skinned.
class PlannerViews : public ::testing::Test {
 protected:
  void SetUp() override {
    TOVIK_REQUIRE_TEST_DESKTOP();
    settings.meetingAlerts = true;
    settings.morningBrief = false;
    source->stored = {
        timed("standup@1", "Standup", wall(2026, 10, 12, 9, 30), wall(2026, 10, 12, 9, 45), "Room 4\nsecond floor",
              "Join (https://acme.zoom.us/j/42)."),
        timed("review@1", "Design review of the new onboarding flow for the mobile app", wall(2026, 10, 12, 11, 0),
              wall(2026, 10, 12, 12, 0), "https://meet.google.com/abc-defg-hij"),
        timed("early@1", "Breakfast with Anna", wall(2026, 10, 12, 8, 0), wall(2026, 10, 12, 8, 45), "Café Luz"),
        testing::allDay("fair@1", "Book fair", 2026, 10, 12),
    };
    // The test's clock stands for time passing: the steady clock keeps pace with it.
    watcher = std::make_unique<AgendaWatcher>(AgendaWatcher::Options{
        source, [this] { return settings; }, [this] { return clock; }, kBerlin, executors.executors(),
        [this] { return std::chrono::steady_clock::time_point(clock.time_since_epoch()); }});
    watcher->refresh();
    executors.drain();
  }

  // Shows `content` in a skinned window of `width`, waits for it to be drawn.
  QWidget& window(QWidget* content, int width = 420) {
    m_window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    layout->addStretch(1);
    Skinned::apply(m_window.get(), skin);
    m_window->resize(width, std::max(40, m_window->sizeHint().height()));
    m_window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(m_window.get(), 20000));
    settle(100ms);
    return *m_window;
  }

  Skin skin = SkinCatalog::skin("custom", CustomSkinEntry{});
  AppSettings settings;
  Instant clock = wall(2026, 10, 12, 9, 25);
  ManualExecutors executors;
  std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
  std::unique_ptr<AgendaWatcher> watcher;
  std::unique_ptr<QWidget> m_window;
};

TEST_F(PlannerViews, TheBannerShowsTheAlertAndJoinsOrDismisses) {
  auto* banner = new MeetingBanner(*watcher);
  std::vector<QUrl> opened;
  banner->openAddress = [&](const QUrl& url) { opened.push_back(url); };
  auto& w = window(banner);
  EXPECT_FALSE(banner->isVisible());
  clock = wall(2026, 10, 12, 9, 29, 0);
  watcher->tick();
  ASSERT_TRUE(banner->isVisible());
  auto labels = banner->findChildren<QLabel*>();
  auto hasText = [&](const QString& text) {
    return std::any_of(labels.begin(), labels.end(), [&](QLabel* l) { return l->text() == text; });
  };
  EXPECT_TRUE(hasText("Standup in 1 minute"));
  EXPECT_TRUE(hasText("09:30 \u2013 09:45 \u00B7 Room 4"));
  QPushButton* join = nullptr;
  for (auto* b : banner->findChildren<QPushButton*>()) {
    if (b->text() == "Join") join = b;
  }
  ASSERT_TRUE(join && join->isVisible());
  EXPECT_EQ(join->toolTip(), "Opens acme.zoom.us");
  EXPECT_EQ(QAccessible::queryAccessibleInterface(join)->role(), QAccessible::Button);
  settle(100ms);
  w.resize(420, w.sizeHint().height());
  screenshot(w, "banner-soon");
  for (const char* id : {"paper", "midnight"}) {
    Skinned::apply(&w, SkinCatalog::skin(id, {}));
    settle(100ms);
    screenshot(w, std::string("banner-soon-") + id);
  }
  QTest::mouseClick(join, Qt::LeftButton);
  EXPECT_EQ(opened, std::vector<QUrl>{QUrl("https://acme.zoom.us/j/42")});
  EXPECT_FALSE(banner->isVisible());
  // The same meeting's starting alert still comes; Dismiss takes it away.
  clock = wall(2026, 10, 12, 9, 30, 0);
  watcher->tick();
  ASSERT_TRUE(banner->isVisible());
  EXPECT_EQ(banner->accessibleName(), "Standup is starting");
  Skinned::apply(&w, SkinCatalog::system());
  settle(100ms);
  screenshot(w, "banner-starting-system-skin");
  QPushButton* dismiss = nullptr;
  for (auto* b : banner->findChildren<QPushButton*>()) {
    if (b->text() == "Dismiss") dismiss = b;
  }
  ASSERT_TRUE(dismiss);
  dismiss->setFocus();
  QTest::keyClick(dismiss, Qt::Key_Space);
  EXPECT_FALSE(banner->isVisible());
  EXPECT_FALSE(watcher->alert());
}

TEST_F(PlannerViews, TheStripFollowsTheWatchAndTheSettings) {
  settings.meetingAlerts = false;
  watcher->refresh();
  executors.drain();
  auto* strip = new AgendaStrip(*watcher, {[this] { return settings; },
                                           [this](const std::function<void(AppSettings&)>& change) {
                                             change(settings);
                                           }});
  auto& w = window(strip, 360);
  EXPECT_EQ(strip->state(), AgendaStrip::State::offer);
  settle(100ms);
  screenshot(w, "strip-offer");
  QPushButton* turnOn = nullptr;
  QPushButton* notNow = nullptr;
  for (auto* b : strip->findChildren<QPushButton*>()) {
    if (b->text() == "Turn On") turnOn = b;
    if (b->accessibleName() == "Not now") notNow = b;
  }
  ASSERT_TRUE(turnOn && notNow);
  EXPECT_EQ(notNow->toolTip(), "Not now. You can turn this on later in Settings \u203A Preferences.");
  QTest::mouseClick(turnOn, Qt::LeftButton);
  EXPECT_TRUE(settings.meetingAlerts);
  // On but not loaded yet: nothing shows.
  EXPECT_EQ(strip->state(), AgendaStrip::State::empty);
  EXPECT_FALSE(strip->isVisible());
  watcher->turnOn();
  executors.drain();
  EXPECT_EQ(strip->state(), AgendaStrip::State::headline);
  ASSERT_TRUE(strip->isVisible());
  QAbstractButton* headline = nullptr;
  for (auto* b : strip->findChildren<QAbstractButton*>()) {
    if (b->toolTip() == "See your day") headline = b;
  }
  ASSERT_TRUE(headline);
  EXPECT_EQ(headline->accessibleName(), "Next: Standup 09:30 \u00B7 in 5 min");
  settle(100ms);
  w.resize(360, w.sizeHint().height());
  screenshot(w, "strip-headline");
  // In a narrow panel the headline keeps to one line and ends in an ellipsis.
  w.resize(180, w.height());
  settle(100ms);
  screenshot(w, "strip-headline-narrow");
  bool elided = false;
  for (auto* label : strip->findChildren<QLabel*>()) elided |= label->text().endsWith(QChar(0x2026));
  EXPECT_TRUE(elided);
  w.resize(360, w.height());
  headline->setFocus();
  QTest::keyClick(headline, Qt::Key_Space);
  EXPECT_TRUE(watcher->showsToday());

  // A calendar that can't be read now is no missing one: the last headline stays, saying so,
  // and goes back to itself when the calendar can be read again.
  const auto shownProblem = [&] {
    QStringList shown;
    for (auto* label : strip->findChildren<QLabel*>()) {
      if (label->isVisibleTo(strip) && !label->text().isEmpty()) shown << label->accessibleName();
    }
    return shown.join("|");
  };
  source->failing = true;
  watcher->refresh();
  executors.drain();
  EXPECT_EQ(strip->state(), AgendaStrip::State::headline);
  EXPECT_EQ(headline->accessibleName(), "Next: Standup 09:30 \u00B7 in 5 min \u00B7 can't read the calendar right now");
  settle(100ms);
  screenshot(w, "strip-unreadable");
  source->failing = false;
  watcher->refresh();
  executors.drain();
  EXPECT_EQ(headline->accessibleName(), "Next: Standup 09:30 \u00B7 in 5 min");
  // One calendar failing beside the others: their headline, naming the one left out.
  source->unread = {"Team"};
  watcher->refresh();
  executors.drain();
  EXPECT_EQ(headline->accessibleName(),
            "Next: Standup 09:30 \u00B7 in 5 min \u00B7 can't read \u201CTeam\u201D right now");
  settle(100ms);
  screenshot(w, "strip-calendar-unread");
  source->unread.clear();
  watcher->refresh();
  executors.drain();
  EXPECT_EQ(headline->accessibleName(), "Next: Standup 09:30 \u00B7 in 5 min");

  // No store: how to get one; a store that came after the start: a restart.
  source->access = AgendaAccess::denied;
  watcher->refresh();
  executors.drain();
  EXPECT_EQ(strip->state(), AgendaStrip::State::problem);
  EXPECT_EQ(shownProblem().toStdString(), "Tovik can't see your calendar. Install or start Evolution Data Server (the desktop's "
                            "calendar service), then add your account in your desktop's online accounts with Calendar "
                            "switched on.");
  settle(100ms);
  screenshot(w, "strip-problem");
  source->cameLate = true;
  watcher->refresh();
  executors.drain();
  watcher->tick();
  EXPECT_EQ(shownProblem().toStdString(),
            "Your desktop's calendar service started after Tovik did. Quit and reopen Tovik to see your calendar.");
  source->cameLate = false;

  settings.meetingAlerts = false;
  strip->settingsChanged();
  EXPECT_EQ(strip->state(), AgendaStrip::State::offer);
  QTest::mouseClick(notNow, Qt::LeftButton);
  EXPECT_TRUE(settings.meetingOfferDismissed);
  EXPECT_EQ(strip->state(), AgendaStrip::State::empty);
  settings.meetingOfferDismissed = false;
  strip->settingsChanged();
  EXPECT_EQ(strip->state(), AgendaStrip::State::offer);
}

// Counts paints of a widget and its children.
struct StripWatch : QObject {
  explicit StripWatch(QWidget* strip) : strip(strip) { qApp->installEventFilter(this); }
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Paint && object->isWidgetType() &&
        (object == strip || strip->isAncestorOf(static_cast<QWidget*>(object)))) {
      ++paints;
    }
    if (event->type() == QEvent::Paint && object == strip->window() &&
        static_cast<QPaintEvent*>(event)->region().intersects(mark)) {
      ++marks;
    }
    return false;
  }
  // Waits until a spot of the window outside the strip is painted: anything the strip had
  // pending is painted in the same pass or before.
  bool painted() {
    QWidget* window = strip->window();
    mark = QRect(0, window->height() - 4, 4, 4);
    const int before = marks;
    window->update(mark);
    return QTest::qWaitFor([&] { return marks > before; }, 20000);
  }
  QWidget* strip;
  int paints = 0;
  int marks = 0;
  QRect mark;
};

// The watcher beats every second: a beat that changes nothing the strip shows repaints
// nothing, and one that changes its words repaints them.
TEST_F(PlannerViews, ABeatThatChangesNothingRepaintsNothing) {
  auto* strip = new AgendaStrip(*watcher, {[this] { return settings; },
                                           [this](const std::function<void(AppSettings&)>& change) {
                                             change(settings);
                                           }});
  auto& w = window(strip, 360);
  w.resize(360, w.height() + 20);  // room below the strip for the window's own mark
  ASSERT_EQ(strip->state(), AgendaStrip::State::headline);
  StripWatch watch(strip);
  ASSERT_TRUE(watch.painted());
  for (const char* state : {"headline", "offer"}) {
    const int paints = watch.paints;
    for (int beat = 0; beat < 3; ++beat) watcher->tick();
    ASSERT_TRUE(watch.painted()) << state;
    EXPECT_EQ(watch.paints, paints) << state << ": a beat that changes nothing repainted the strip";
    if (std::string(state) == "headline") {
      // A minute on, the countdown's words change: those are drawn and told.
      clock = clock + std::chrono::minutes(1);
      watcher->tick();
      ASSERT_TRUE(watch.painted());
      EXPECT_GT(watch.paints, paints) << "the new countdown was not drawn";
      QAbstractButton* headline = nullptr;
      for (auto* b : strip->findChildren<QAbstractButton*>()) {
        if (b->toolTip() == "See your day") headline = b;
      }
      ASSERT_TRUE(headline);
      EXPECT_EQ(headline->accessibleName(), "Next: Standup 09:30 \u00B7 in 4 min");
      settings.meetingAlerts = false;
      strip->settingsChanged();
      ASSERT_EQ(strip->state(), AgendaStrip::State::offer);
      ASSERT_TRUE(watch.painted());
    }
  }
}

TEST_F(PlannerViews, TheTodayViewListsTheDayAndTheTickets) {
  std::vector<std::function<void(AgendaWatcher::Tickets)>> searches;
  watcher->findTickets = [&](auto reply) { searches.push_back(std::move(reply)); };
  std::vector<std::string> openedTickets;
  int closed = 0, planned = 0;
  clock = wall(2026, 10, 12, 9, 50);
  auto* today = new TodayView(*watcher, {"Tovik", true, [&](const std::string& key) { openedTickets.push_back(key); },
                                         [&] { ++planned; }, [&] { ++closed; }});
  std::vector<QUrl> opened;
  today->openAddress = [&](const QUrl& url) { opened.push_back(url); };
  auto& w = window(today, 560);
  ASSERT_EQ(searches.size(), 1u);  // coming on screen starts one search
  EXPECT_TRUE(watcher->loadingTickets());
  screenshot(w, "today-loading");

  TicketCard a, b, c;
  a.key = "APP-12";
  a.title = "Crash when the calendar is empty";
  a.status = "To Do";
  a.priority = "Highest";
  b.key = "APP-7";
  b.title = "Make the onboarding screens readable with large text and in the dark appearance";
  b.status = "In Progress";
  b.priority = "Low";
  c.key = "APP-30";
  c.title = "Tidy the settings";
  searches[0](std::vector<TicketCard>{a, b, c});
  settle(100ms);
  screenshot(w, "today-loaded");
  Skinned::apply(&w, SkinCatalog::system());
  settle(100ms);
  screenshot(w, "today-system-skin");
  Skinned::apply(&w, skin);
  settle(100ms);

  // Meetings: the all-day fair first, breakfast over (dimmed, no Join), standup over, review
  // still to come with its Join.
  QStringList joins;
  for (auto* button : today->findChildren<QPushButton*>()) {
    if (button->text() == "Join" && button->isVisibleTo(today)) joins << button->toolTip();  // old rows wait to be deleted
  }
  EXPECT_EQ(joins, QStringList{"Opens meet.google.com"});
  QStringList texts;
  for (auto* label : today->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains("1 meeting left today, at 11:00. 3 open tickets; start with APP-7."))
      << texts.join(" | ").toStdString();
  EXPECT_TRUE(texts.contains("START HERE"));
  EXPECT_TRUE(texts.contains("Low \u00B7 In Progress"));
  EXPECT_TRUE(texts.contains("Monday, 12 October"));
  EXPECT_TRUE(texts.contains("Café Luz"));
  EXPECT_FALSE(texts.contains("https://meet.google.com/abc-defg-hij"));
  // A screen reader hears the summary by its words, and "Done", where the keyboard lands as the
  // sheet opens, says the summary and every meeting's title.
  const QString summary = "1 meeting left today, at 11:00. 3 open tickets; start with APP-7.";
  QLabel* summaryLabel = nullptr;
  for (auto* label : today->findChildren<QLabel*>()) {
    if (label->text() == summary) summaryLabel = label;
  }
  ASSERT_TRUE(summaryLabel);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(summaryLabel)->text(QAccessible::Name), summary);
  QPushButton* done = nullptr;
  for (auto* button : today->findChildren<QPushButton*>()) {
    if (button->text() == "Done") done = button;
  }
  ASSERT_TRUE(done);
  const QString doneSays = QAccessible::queryAccessibleInterface(done)->text(QAccessible::Description);
  EXPECT_TRUE(doneSays.startsWith(summary)) << doneSays.toStdString();
  for (const char* title : {"Standup", "Design review of the new onboarding flow for the mobile app", "Breakfast with Anna"}) {
    EXPECT_TRUE(doneSays.contains(title)) << title << " is not in: " << doneSays.toStdString();
  }
  EXPECT_EQ(today->spoken(), doneSays);
  // Every stop Tab reaches in the sheet is one a screen reader can name.
  for (QWidget* stop = done->nextInFocusChain(); stop != done; stop = stop->nextInFocusChain()) {
    if (!today->isAncestorOf(stop) || !stop->isVisibleTo(today) || !(stop->focusPolicy() & Qt::TabFocus)) continue;
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(stop)->text(QAccessible::Name).isEmpty())
        << stop->metaObject()->className() << " is a Tab stop without a name";
  }

  // The first ticket row is the one in progress; clicking a row opens its ticket.
  QAbstractButton* first = nullptr;
  for (auto* button : today->findChildren<QAbstractButton*>()) {
    if (button->toolTip() == "Show APP-7") first = button;
  }
  ASSERT_TRUE(first);
  QTest::mouseClick(first, Qt::LeftButton);
  EXPECT_EQ(openedTickets, std::vector<std::string>{"APP-7"});

  // Once the last meeting has begun the summary says so on the next beat.
  clock = wall(2026, 10, 12, 11, 0, 1);
  watcher->tick();
  texts.clear();
  for (auto* label : today->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains("No more meetings today. 3 open tickets; start with APP-7."))
      << texts.join(" | ").toStdString();

  today->setCanAsk(false);
  QPushButton* plan = nullptr;
  for (auto* button : today->findChildren<QPushButton*>()) {
    if (button->text() == "Plan My Day with Tovik") plan = button;
  }
  ASSERT_TRUE(plan);
  EXPECT_FALSE(plan->isEnabled());
  EXPECT_EQ(plan->toolTip(), "Asks Tovik to look at your calendar and tickets and say what to do first.");
  QTest::keyClick(today, Qt::Key_Return);
  EXPECT_EQ(closed, 1);

  // A calendar failing beside the others: its day is told as theirs.
  source->unread = {"Team"};
  watcher->refresh();
  executors.drain();
  settle(100ms);
  screenshot(w, "today-calendar-unread");
  texts.clear();
  for (auto* label : today->findChildren<QLabel*>()) {
    if (label->isVisibleTo(today)) texts << label->text();
  }
  EXPECT_TRUE(texts.contains("Tovik can't read \u201CTeam\u201D right now. These are from your other calendars."))
      << texts.join(" | ").toStdString();
  EXPECT_TRUE(texts.contains("Café Luz"));
  source->unread.clear();
  watcher->refresh();
  executors.drain();

  // A dark built-in skin, and a search that finds nothing to search with.
  Skinned::apply(&w, SkinCatalog::all().back());
  watcher->loadTickets();
  searches.back()(std::nullopt);
  settle(150ms);
  screenshot(w, "today-dark-no-tracker");
  texts.clear();
  for (auto* label : today->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains("Connect Jira in Settings \u203A Connections to see your tickets here."));
}

// A crowded day: rows are built for the first meetings only, the rest told by "and N more"
// (on screen and to a screen reader); a beat where a meeting ends, or a read of the calendar
// with nothing new, keeps the rows of the meetings that did not change.
TEST_F(PlannerViews, ACrowdedDayBuildsItsFirstRowsAndKeepsThem) {
  source->stored.clear();
  for (int i = 0; i < 200; ++i) {
    const Instant start = wall(2026, 10, 12, 9, 0) + std::chrono::minutes(3 * i);
    source->stored.push_back(timed("m" + std::to_string(i) + "@1", "Meeting " + std::to_string(i), start,
                                   start + std::chrono::minutes(30)));
  }
  watcher->refresh();
  executors.drain();
  clock = wall(2026, 10, 12, 9, 25);
  auto* today = new TodayView(*watcher, {"Tovik", true, [](const std::string&) {}, [] {}, [] {}});
  auto& w = window(today, 560);
  auto rows = [&] {
    std::map<QString, QPointer<QWidget>> found;
    for (auto* child : today->findChildren<QWidget*>()) {
      if (child->accessibleName().startsWith("Meeting ") && child->isVisibleTo(today)) found[child->accessibleName()] = child;
    }
    return found;
  };
  const auto before = rows();
  EXPECT_EQ(before.size(), TodayView::kRowsShown);
  QStringList texts;
  for (auto* label : today->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains("and 180 more"));
  EXPECT_TRUE(today->spoken().endsWith("and 180 more.")) << today->spoken().toStdString();
  screenshot(w, "today-crowded");

  // The first meeting ends: its row is dimmed anew, every other row is the one built before.
  clock = wall(2026, 10, 12, 9, 30, 1);
  watcher->tick();
  watcher->refresh();
  executors.drain();
  settle(50ms);
  const auto after = rows();
  EXPECT_EQ(after.size(), TodayView::kRowsShown);
  int kept = 0;
  for (const auto& [name, row] : before) kept += row && after.contains(name) && after.at(name) == row.data();
  EXPECT_EQ(kept, static_cast<int>(TodayView::kRowsShown) - 1);
}

// Event titles, places and calendars, ticket fields and the assistant's name come from
// outside the program: the banner, the strip and the Today view show them as they stand.
TEST_F(PlannerViews, OutsideTextIsShownAsText) {
  const std::string hostile = test::kHostile.toStdString();
  source->stored = {timed("odd@1", hostile, wall(2026, 10, 12, 9, 30), wall(2026, 10, 12, 9, 45), hostile,
                          "Join (https://acme.zoom.us/j/42)."),
                    testing::allDay("odd@2", hostile, 2026, 10, 12)};
  for (auto& event : source->stored) event.calendar = hostile;
  watcher->refresh();
  executors.drain();
  std::vector<std::function<void(AgendaWatcher::Tickets)>> searches;
  watcher->findTickets = [&](auto reply) { searches.push_back(std::move(reply)); };

  auto* all = new QWidget;
  auto* column = new QVBoxLayout(all);
  auto* banner = new MeetingBanner(*watcher, all);
  column->addWidget(banner);
  column->addWidget(new AgendaStrip(*watcher, {[this] { return settings; }, [](const auto&) {}}, all));
  column->addWidget(new TodayView(*watcher, {hostile, true, [](const std::string&) {}, [] {}, [] {}}, all));
  auto& w = window(all, 600);
  clock = wall(2026, 10, 12, 9, 29);
  watcher->tick();
  ASSERT_TRUE(banner->isVisible());
  ASSERT_FALSE(searches.empty());
  TicketCard ticket;
  ticket.key = hostile;
  ticket.title = hostile;
  ticket.status = hostile;
  ticket.priority = hostile;
  searches.back()(std::vector<TicketCard>{ticket});
  settle(100ms);
  w.resize(600, w.sizeHint().height());
  screenshot(w, "planner-outside-text");
  EXPECT_EQ(test::markupShown(w), "");
  // The banner's title and place, the strip's headline, the view's meeting titles, place,
  // ticket key, title and meta.
  EXPECT_GE(test::hostileShownAsText(w), 8);
}

// The executors the shell uses: reads on the thread pool, results back on the main thread.
TEST(PlannerExecutorsOnQt, AReadOnThePoolComesBackOnTheMainThread) {
  auto source = std::make_shared<ScriptedSource>();
  source->stored = {timed("a@1", "Standup", wall(2026, 10, 12, 9, 30), wall(2026, 10, 12, 9, 45))};
  AppSettings settings;
  settings.meetingAlerts = true;
  AgendaWatcher watcher({source, [&] { return settings; }, [] { return wall(2026, 10, 12, 9, 0); }, kBerlin,
                         qtExecutors()});
  bool onMain = false;
  watcher.refresh([&] { onMain = QThread::currentThread() == QCoreApplication::instance()->thread(); });
  ASSERT_TRUE(waitUntil([&] { return watcher.loaded(); }));
  EXPECT_TRUE(onMain);
  EXPECT_EQ(watcher.headline(), "Next: Standup 09:30 \u00B7 in 30 min");
  // A watcher gone before its read ends drops the result: nothing of it runs once it comes.
  auto held = std::make_shared<std::binary_semaphore>(0);
  auto blocked = std::make_shared<std::atomic<bool>>(false);
  auto slow = std::make_shared<HeldSource>(held, blocked);
  // The program's executors, counting the background jobs that have ended.
  auto ended = std::make_shared<std::atomic<int>>(0);
  Executors executors = qtExecutors();
  executors.background = [run = executors.background, ended](std::function<void()> job) {
    run([job = std::move(job), ended] {
      job();
      ++*ended;
    });
  };
  auto gone = std::make_unique<AgendaWatcher>(AgendaWatcher::Options{
      slow, [&] { return settings; }, {}, kBerlin, executors});
  bool doneRan = false;
  gone->refresh([&] { doneRan = true; });
  ASSERT_TRUE(waitUntil([&] { return blocked->load(); })) << "the read never began";
  gone.reset();
  held->release();
  // The read's result is queued to the main thread; a later queued call runs after it.
  ASSERT_TRUE(waitUntil([&] { return *ended > 0; }));
  bool after = false;
  QMetaObject::invokeMethod(qApp, [&] { after = true; }, Qt::QueuedConnection);
  ASSERT_TRUE(waitUntil([&] { return after; }));
  EXPECT_FALSE(doneRan) << "the result of a watcher gone was taken in";
}

}  // namespace
}  // namespace tovik
