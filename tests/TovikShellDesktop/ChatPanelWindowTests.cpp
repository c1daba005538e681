// The floating panel on the test desktop (Xvfb and openbox): how it is shown and hidden,
// that it stays above other windows and takes no focus when presented, where it is placed,
// and the space bar's hold-to-talk on a fake clock.
#include <algorithm>
#include <string>
#include <vector>

#include <QApplication>
#include <QProcess>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "TovikKit/shell/ChatPanelWindow.h"
#include "support/desktop/TestDesktop.h"

namespace tovik {
namespace {

using testing::FakeClock;
using testing::TestDesktop;
using testing::waitUntil;
using namespace std::chrono_literals;

std::string hex(WId id) { return std::to_string(static_cast<unsigned long>(id)); }

// The X window in front of all others, as the window manager stacks them.
std::string topWindow() {
  const auto out = TestDesktop::run({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"}).out;
  const auto last = out.find_last_of(' ');
  return last == std::string::npos ? "" : std::to_string(std::stoul(out.substr(last + 1), nullptr, 16));
}

std::string activeWindow() {
  auto out = TestDesktop::run({"xdotool", "getactivewindow"}).out;
  while (!out.empty() && (out.back() == '\n')) out.pop_back();
  return out;
}

class ChatPanelWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TOVIK_REQUIRE_TEST_DESKTOP();
    panel = std::make_unique<ChatPanelWindow>();
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    auto* header = new QLabel("Chat view host");
    header->setAlignment(Qt::AlignCenter);
    layout->addWidget(header, 1);
    box = new QLineEdit;
    box->setAccessibleName("Message");
    layout->addWidget(box);
    panel->setContent(content);
    panel->onVisibilityChange = [this] { ++visibilityChanges; };
    panel->onActivity = [this] { ++activity; };
    panel->onTalkStart = [this] { talk += "start "; };
    panel->onTalkEnd = [this] { talk += "end "; };
  }

  void TearDown() override {
    if (HasFailure() && panel) testing::screenshot(*panel, "failed-panel");
  }

  // Another program's window (xlogo), with the focus.
  struct OtherProgram {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    std::string window;
    ~OtherProgram() {
      process->kill();
      process->waitForFinished();
    }
  };
  std::unique_ptr<OtherProgram> otherProgramInFront() {
    auto other = std::make_unique<OtherProgram>();
    other->process->start("xlogo", {});
    EXPECT_TRUE(waitUntil([&] {
      const auto out = TestDesktop::run({"xdotool", "search", "--onlyvisible", "--class", "xlogo"}).out;
      other->window = out.substr(0, out.find('\n'));
      return !other->window.empty();
    }));
    TestDesktop::run({"xdotool", "windowactivate", "--sync", other->window});
    EXPECT_TRUE(waitUntil([&] { return activeWindow() == other->window; }));
    return other;
  }

  std::unique_ptr<ChatPanelWindow> panel;
  QLineEdit* box = nullptr;
  int visibilityChanges = 0;
  int activity = 0;
  std::string talk;
};

TEST_F(ChatPanelWindowTest, IsAFramelessToolWindowCentredAtItsSize) {
  const auto flags = panel->windowFlags();
  EXPECT_TRUE(flags & Qt::FramelessWindowHint);
  EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
  EXPECT_EQ(panel->size(), QSize(420, 560));
  EXPECT_EQ(panel->geometry().center(), QGuiApplication::primaryScreen()->availableGeometry().center());
  EXPECT_EQ(panel->windowTitle(), "Tovik");
  // Made at launch, before the tray icon: its native window waits for its first showing.
  EXPECT_EQ(panel->windowHandle(), nullptr);
}

TEST_F(ChatPanelWindowTest, ATapShowsItWithoutTakingTheFocusAndStaysOnTop) {
  // As at launch: shown with activation, then hidden (a later show must still not take the focus).
  panel->showActivated();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
  panel->toggle();
  ASSERT_TRUE(waitUntil([&] { return !panel->isVisible(); }));
  visibilityChanges = 0;
  auto other = otherProgramInFront();
  panel->toggle();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
  testing::settle(300ms);
  EXPECT_EQ(activeWindow(), other->window);
  EXPECT_EQ(visibilityChanges, 1);
  testing::screenshot(*panel, "panel-presented");

  // The other program comes to the front again: the panel stays above it.
  TestDesktop::run({"xdotool", "windowactivate", "--sync", other->window});
  ASSERT_TRUE(waitUntil([&] { return topWindow() == hex(panel->winId()); }))
      << "top " << topWindow() << " panel " << hex(panel->winId());

  panel->toggle();
  EXPECT_TRUE(waitUntil([&] { return !panel->isVisible(); }));
  EXPECT_EQ(visibilityChanges, 2);
}

TEST_F(ChatPanelWindowTest, ShowingFromAMenuActivatesAndFadesIn) {
  auto other = otherProgramInFront();
  panel->showActivated();
  EXPECT_LT(panel->windowOpacity(), 1.0);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
  EXPECT_TRUE(waitUntil([&] { return activeWindow() == hex(panel->winId()); }));
  EXPECT_TRUE(waitUntil([&] { return panel->windowOpacity() == 1.0; }, 2s));
  testing::screenshot(*panel, "panel-shown");
  // Showing a visible panel again does not fade.
  panel->showActivated();
  EXPECT_EQ(panel->windowOpacity(), 1.0);
  // Closing only hides it; it can be shown again.
  panel->close();
  EXPECT_FALSE(panel->isVisible());
  panel->setReduceMotion(true);
  panel->showActivated();
  EXPECT_EQ(panel->windowOpacity(), 1.0);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(visibilityChanges, 3);
}

TEST_F(ChatPanelWindowTest, ASavedFrameIsRestoredOnlyWhenOnAScreen) {
  panel->restoreFrame(QRect(50, 60, 500, 600));
  EXPECT_EQ(panel->geometry(), QRect(50, 60, 500, 600));
  panel->restoreFrame(QRect(5000, 6000, 500, 600));
  EXPECT_EQ(panel->geometry(), QRect(50, 60, 500, 600));
  // Saved on a larger screen: partly off this one, and taller than it.
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  panel->restoreFrame(QRect(area.right() - 100, area.top() + 40, 500, area.height() + 300));
  EXPECT_TRUE(area.contains(panel->geometry())) << panel->geometry().x() << "," << panel->geometry().y();
  EXPECT_EQ(panel->geometry().size(), QSize(500, area.height()));

  QRect saved;
  panel->onFrameChange = [&](QRect frame) { saved = frame; };
  panel->presentWithoutActivation();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
  panel->resize(480, 520);
  EXPECT_TRUE(waitUntil([&] { return saved.size() == QSize(480, 520); }, 2s));
}

// A monitor taken away while the program runs: the panel left where it was (on the screen
// that went) is fitted back onto one that is there, as the screens tell of the change. The
// test desktop can't take a monitor away, so the screens' own signals are sent as Qt sends
// them then.
TEST_F(ChatPanelWindowTest, APanelLeftOffTheScreensByAChangeOfScreensIsFittedBack) {
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen->availableGeometry();
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"a screen removed", [] { Q_EMIT qApp->screenRemoved(QGuiApplication::primaryScreen()); }},
      {"a free area changed", [screen] { Q_EMIT screen->availableGeometryChanged(screen->availableGeometry()); }},
      {"a screen's size changed", [screen] { Q_EMIT screen->geometryChanged(screen->geometry()); }},
  };
  // Hidden, where no window manager moves it: the panel comes back where it was left.
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    panel->setGeometry(QRect(area.right() + 200, area.top() + 40, 420, 560));  // on a screen to the right
    EXPECT_TRUE(waitUntil([&] { return panel->geometry().left() > area.right(); }, 2s));
    change();
    EXPECT_TRUE(waitUntil([&] { return area.contains(panel->geometry()); }, 2s))
        << panel->geometry().x() << "," << panel->geometry().y();
    EXPECT_EQ(panel->geometry().size(), QSize(420, 560));
  }
  // One wholly on a screen stays where it is.
  const QRect kept(area.left() + 30, area.top() + 20, 420, 500);
  panel->setGeometry(kept);
  EXPECT_TRUE(waitUntil([&] { return panel->geometry() == kept; }, 2s));
  // The panel's fitting pass waits for the screens to settle (a timer): it has run once no
  // single-shot timer of the panel's is left waiting.
  const auto pending = [&] {
    return std::ranges::any_of(panel->findChildren<QTimer*>(),
                               [](const QTimer* timer) { return timer->isActive() && timer->isSingleShot(); });
  };
  Q_EMIT qApp->screenRemoved(screen);
  ASSERT_TRUE(pending()) << "no fitting pass was started by the change";
  EXPECT_TRUE(waitUntil([&] { return !pending(); }, 2s));
  EXPECT_EQ(panel->geometry(), kept);
}

// A frame saved on another screen, fitted onto the free area of a 1024x768 screen whose top
// 32 px a bar holds.
TEST(ChatPanelWindowFit, AFrameIsFittedWholeOntoTheArea) {
  const QRect area(0, 32, 1024, 736);
  struct Case {
    const char* name;
    QRect frame;
    QRect fitted;
  } cases[] = {
      {"inside stays", QRect(100, 100, 420, 560), QRect(100, 100, 420, 560)},
      {"off the right and bottom", QRect(1500, 900, 420, 560), QRect(604, 208, 420, 560)},
      {"under the bar", QRect(10, 0, 420, 560), QRect(10, 32, 420, 560)},
      {"taller and wider", QRect(-200, 400, 1900, 1000), QRect(0, 32, 1024, 736)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChatPanelWindow::fitted(c.frame, area), c.fitted) << c.name;
  }
}

// The space bar on a fake clock: each case presses at 0 and acts at the given times.
struct SpaceCase {
  const char* name;
  Qt::KeyboardModifiers modifiers;
  std::string boxText;
  std::vector<std::pair<double, char>> steps;  // 'r' auto-repeat pair, 'u' release, '.' time only
  std::string textAtPress;                     // the box right after the press
  std::string textAfter;
  std::string talk;
};

void PrintTo(const SpaceCase& c, std::ostream* out) { *out << c.name; }

class PanelSpaceBar : public ChatPanelWindowTest, public ::testing::WithParamInterface<SpaceCase> {};

TEST_P(PanelSpaceBar, TapTypesHoldTalks) {
  FakeClock fake;
  panel->setPressClock(fake.clock(), fake.scheduler());
  panel->presentWithoutActivation();
  panel->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
  box->setFocus();
  box->setText(QString::fromStdString(GetParam().boxText));
  QWindow* window = panel->windowHandle();
  const auto mods = GetParam().modifiers;

  QTest::simulateEvent(window, true, Qt::Key_Space, mods, " ", false);
  EXPECT_EQ(box->text().toStdString(), GetParam().textAtPress);
  for (const auto& [at, what] : GetParam().steps) {
    fake.advanceTo(at);
    if (what == 'r') {
      QTest::simulateEvent(window, false, Qt::Key_Space, mods, " ", true);
      QTest::simulateEvent(window, true, Qt::Key_Space, mods, " ", true);
    } else if (what == 'u') {
      QTest::simulateEvent(window, false, Qt::Key_Space, mods, " ", false);
    }
  }
  fake.advanceTo(5);
  EXPECT_EQ(box->text().toStdString(), GetParam().textAfter);
  EXPECT_EQ(talk, GetParam().talk);
  EXPECT_GT(activity, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PanelSpaceBar,
    ::testing::Values(
        SpaceCase{"TapTypesOneSpaceOnRelease", Qt::NoModifier, "", {{0.1, 'u'}}, "", " ", ""},
        SpaceCase{"HoldTalksAndSwallowsRepeats", Qt::NoModifier, "",
                  {{0.1, 'r'}, {0.2, 'r'}, {0.31, '.'}, {0.4, 'r'}, {1.0, 'u'}}, "", "", "start end "},
        SpaceCase{"ReleaseBetweenThresholdAndCheckDoesNothing", Qt::NoModifier, "", {{0.305, 'u'}}, "", "", ""},
        SpaceCase{"ShiftSpacePassesThrough", Qt::ShiftModifier, "", {{1.0, 'u'}}, " ", " ", ""},
        SpaceCase{"SpaceWithTextPassesThrough", Qt::NoModifier, "hi", {{1.0, 'u'}}, "hi ", "hi ", ""}),
    [](const ::testing::TestParamInfo<SpaceCase>& info) { return std::string(info.param.name); });

TEST_F(ChatPanelWindowTest, MessageBoxIsEmptyFollowsTheFocusedTextField) {
  panel->presentWithoutActivation();
  panel->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
  box->setFocus();
  EXPECT_TRUE(panel->messageBoxIsEmpty());
  box->setText("draft");
  EXPECT_FALSE(panel->messageBoxIsEmpty());
  box->clearFocus();
  panel->setFocus();
  EXPECT_TRUE(panel->messageBoxIsEmpty());
}

}  // namespace
}  // namespace tovik
