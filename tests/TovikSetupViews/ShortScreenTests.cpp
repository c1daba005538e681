// The first run on a short screen (1024 by 576: a netbook, or a laptop at 125 % less its top
// bar): the window lies within the screen's free area and its Continue can be pressed.

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

#include "SessionFixture.h"
#include "TovikKit/setup/SetupWindow.h"
#include "ViewsTestSupport.h"
#include "support/desktop/TestDesktop.h"

namespace tovik::testing {
namespace {

using Step = SetupJourney::Step;

QRect globalRect(const QWidget* widget) { return {widget->mapToGlobal(QPoint(0, 0)), widget->size()}; }

TEST_F(SessionTest, TheFirstRunFitsAShortScreenAndItsContinueIsPressed) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  Session& s = start();
  SetupWindow window(s, {SetupMode::firstRun(), false, {}});
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  // The window manager's frame is there once the frame is taller than the window.
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.frameGeometry().height() > window.height(); }, 5000));
  const QRect area = window.screen()->availableGeometry();
  ASSERT_LE(area.height(), 576) << "the desktop should be short";
  // Where the window manager places it once it has placed it.
  EXPECT_TRUE(QTest::qWaitFor([&] { return area.contains(window.frameGeometry()); }, 5000))
      << "frame " << window.frameGeometry().y() << "+" << window.frameGeometry().height() << " in "
      << area.y() << "+" << area.height();
  EXPECT_EQ(window.width(), 560);

  auto* next = findNamed<QPushButton>(&window, "Continue");
  ASSERT_NE(next, nullptr);
  EXPECT_TRUE(area.contains(globalRect(next))) << "Continue at y " << globalRect(next).y();
  EXPECT_TRUE(QRect(QPoint(0, 0), window.size()).contains(QRect(next->mapTo(&window, QPoint(0, 0)), next->size())));
  // The disclaimer at the page's foot is reached by scrolling.
  if (const QString folder = qEnvironmentVariable("TOVIK_SCREENSHOTS"); !folder.isEmpty()) {
    QDir().mkpath(folder);
    window.screen()->grabWindow(0).save(folder + "/short-screen-welcome.png");
  }
  QTest::mouseClick(next, Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(window.journey().step, Step::name);
  EXPECT_TRUE(area.contains(globalRect(next)));
  saveScreenshot(&window, "short-screen-name");
}

}  // namespace
}  // namespace tovik::testing
