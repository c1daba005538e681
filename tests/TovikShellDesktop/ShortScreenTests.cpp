// The settings and memory windows on a short screen (1024 by 576): centred, each lies within
// the screen's free area, no taller than it.
#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "TovikKit/looks/ScreenFit.h"
#include "TovikKit/shell/HostWindow.h"
#include "support/desktop/TestDesktop.h"

namespace tovik {
namespace {

TEST(ShortScreenTest, HostWindowsLieWithinTheFreeArea) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  struct Case {
    const char* name;
    QSize size;
    bool fixed;  // the content holds its own size, as the settings do
  };
  for (const Case& c : {Case{"settings", QSize(651, 560), true}, Case{"memory", QSize(560, 640), false}}) {
    SCOPED_TRACE(c.name);
    auto* content = new QWidget;
    if (c.fixed) ScreenFit::fix(content, c.size);
    HostWindow window(c.name, content, {}, c.size);
    window.centre();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.frameGeometry().height() > window.height(); }, 5000));
    const QRect area = window.screen()->availableGeometry();
    ASSERT_LE(area.height(), 576);
    // Where the window manager places it once it has placed it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return area.contains(window.frameGeometry()); }, 5000))
        << "frame " << window.frameGeometry().y() << "+" << window.frameGeometry().height() << " in " << area.y()
        << "+" << area.height();
    EXPECT_EQ(window.width(), c.size.width());
    if (const QString folder = qEnvironmentVariable("TOVIK_SCREENSHOTS"); !folder.isEmpty()) {
      QDir().mkpath(folder);
      window.screen()->grabWindow(0).save(folder + "/short-screen-" + c.name + ".png");
    }
  }
}

}  // namespace
}  // namespace tovik
