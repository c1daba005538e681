// What a screen reader is told of the settings window's warning lines, with the bridge to screen
// readers on: a line that comes after something failed is said once as it comes, not again at
// each later try that fails the same way.
#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

#include "ScreenReaderEvents.h"
#include "SessionFixture.h"
#include "TovikKit/sections/KeySaving.h"
#include "TovikKit/session/Notices.h"
#include "TovikKit/settings_window/SettingsWindow.h"
#include "support/desktop/TestDesktop.h"

namespace tovik::testing {
namespace {

class SettingsHeardTest : public SessionTest {
 protected:
  ~SettingsHeardTest() override {
    window.reset();
    QApplication::processEvents();
  }

  SettingsWindow& open() {
    session = std::make_unique<Session>(parts());
    spin();
    window = std::make_unique<SettingsWindow>(*session, SettingsWindow::Inputs{});
    window->openAt(SettingsPane::general);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get(), 20000));
    return *window;
  }

  // How many times `words` were said (shown as a notification in the window) since the events
  // were cleared.
  int said(const QString& words) const {
    // Objects told of may be gone since: only those still in the window are read.
    const QList<QWidget*> live = window->findChildren<QWidget*>();
    int times = 0;
    for (const Told& t : ToldEvents::all()) {
      if (t.type != QAccessible::ObjectShow || !t.object) continue;
      if (std::ranges::none_of(live, [&](const QWidget* w) { return static_cast<const QObject*>(w) == t.object; })) {
        continue;
      }
      QAccessibleInterface* read = QAccessible::queryAccessibleInterface(const_cast<QObject*>(t.object));
      if (read && read->role() == QAccessible::Notification && read->text(QAccessible::Name).contains(words)) {
        ++times;
      }
    }
    return times;
  }

  template <typename T>
  T* control(const QString& name) {
    for (T* found : window->findChildren<T*>()) {
      if (found->accessibleName() == name && found->isVisibleTo(window.get())) return found;
    }
    return nullptr;
  }

  // The settings file replaced by a folder: every write of it is refused, as on a full disk.
  void refuseWrites() {
    std::filesystem::remove(folder / "Preferences.json");
    std::filesystem::create_directory(folder / "Preferences.json");
  }

  void change() { session->updateSettings([](AppSettings& s) { s.showOrb = !s.showOrb; }); }

  std::unique_ptr<SettingsWindow> window;
};

TEST_F(SettingsHeardTest, SettingsTheDiskRefusesAreSaidOnceAsTheLineComes) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  ASSERT_TRUE(QTest::qWaitFor([] { return QAccessible::isActive(); })) << "the bridge to screen readers did not start";
  open();
  const QString line = QString::fromStdString(Notices::settingsNotSaved().text);
  ToldEvents::all().clear();
  refuseWrites();
  change();
  EXPECT_TRUE(spinUntil([&] { return said(line) == 1; })) << "said " << said(line) << " times";

  // Refused again, by a change and by a try of the held write: the line stays, unsaid.
  change();
  EXPECT_FALSE(session->writeHeldSavesNow());
  QTest::qWait(500);
  EXPECT_TRUE(session->settingsUnsaved());
  EXPECT_EQ(said(line), 1);

  // Written at last, the line goes; refused once more, it comes and is said again.
  std::filesystem::remove(folder / "Preferences.json");
  EXPECT_TRUE(session->writeHeldSavesNow());
  EXPECT_TRUE(spinUntil([&] { return !session->settingsUnsaved(); }));
  ToldEvents::all().clear();
  refuseWrites();
  change();
  EXPECT_TRUE(spinUntil([&] { return said(line) == 1; })) << "said " << said(line) << " times";
  std::filesystem::remove(folder / "Preferences.json");
}

TEST_F(SettingsHeardTest, AKeyTheKeyringRefusesIsSaidOnceAsTheLineComes) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  ASSERT_TRUE(QTest::qWaitFor([] { return QAccessible::isActive(); })) << "the bridge to screen readers did not start";
  open();
  secrets->failWrites = true;
  const QString line = QString::fromUtf8(KeySaving::notSaved.data());
  QLineEdit* key = control<QLineEdit>("API key");
  ASSERT_NE(key, nullptr);
  key->setFocus();
  QTest::keyClicks(key, "sk-ant-locked");
  QPushButton* save = control<QPushButton>("Save");
  ASSERT_NE(save, nullptr);
  ToldEvents::all().clear();
  QTest::mouseClick(save, Qt::LeftButton);
  EXPECT_TRUE(spinUntil([&] { return said(line) == 1; })) << "said " << said(line) << " times";
  // Saved again and refused the same way: the line stands as it was.
  QTest::mouseClick(save, Qt::LeftButton);
  QTest::qWait(1000);
  EXPECT_EQ(said(line), 1);
  EXPECT_EQ(key->text(), "sk-ant-locked");
}

}  // namespace
}  // namespace tovik::testing
