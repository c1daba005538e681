// What a screen reader is told of the settings window, with the bridge to screen readers on: a
// warning line that comes after something failed is said once as it comes, not again at each
// later try that fails the same way; a pane drawn again with nothing changed tells nothing.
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
#include "support/ProcessThreads.h"
#include "support/desktop/TestDesktop.h"

namespace tovik::testing {
namespace {

class SettingsHeardTest : public SessionTest {
 protected:
  ~SettingsHeardTest() override {
    window.reset();
    QApplication::processEvents();
  }

  SettingsWindow& open(SettingsPane pane = SettingsPane::general, SettingsWindow::Inputs inputs = {}) {
    session = std::make_unique<Session>(parts());
    spin();
    window = std::make_unique<SettingsWindow>(*session, std::move(inputs));
    window->openAt(pane);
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

  // Takes in what work done off the main thread posted to the window: once every other thread
  // waits, the events queued up to then are run.
  void takeInPosted() {
    EXPECT_TRUE(test::waitUntilAllAsleep({test::currentThreadID()}));
    bool taken = false;
    QMetaObject::invokeMethod(qApp, [&] { taken = true; }, Qt::QueuedConnection);
    EXPECT_TRUE(QTest::qWaitFor([&] { return taken; }));
  }

  // Runs what the pane's own background reads posted, and what that work set off in turn,
  // until two rounds in a row add nothing the bridge is told (work a round starts is answered
  // by the next).
  void settle() {
    int quiet = 0;
    for (int round = 0; round < 50 && quiet < 2; ++round) {
      const size_t seen = ToldEvents::all().size();
      takeInPosted();
      quiet = ToldEvents::all().size() == seen ? quiet + 1 : 0;
    }
    EXPECT_EQ(quiet, 2) << "the pane kept telling the bridge new things";
  }

  // The events told since they were cleared, each as "type of class 'name'" (a gone object as
  // its type alone).
  std::vector<std::string> told() const {
    const QList<QWidget*> live = window->findChildren<QWidget*>();
    std::vector<std::string> out;
    for (const Told& t : ToldEvents::all()) {
      std::string line = std::to_string(t.type);
      const bool alive = t.object == window.get() ||
                         std::ranges::any_of(live, [&](const QWidget* w) { return static_cast<const QObject*>(w) == t.object; });
      if (alive) {
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(const_cast<QObject*>(t.object));
        line += std::string(" of ") + t.object->metaObject()->className() + " '" +
                (read ? read->text(QAccessible::Name).toStdString() : std::string()) + "'";
      }
      out.push_back(line);
    }
    return out;
  }

  std::unique_ptr<SettingsWindow> window;
};

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += "\n  " + line;
  return out;
}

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
  takeInPosted();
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
  const int refused = secrets->refused;
  QTest::mouseClick(save, Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return secrets->refused > refused; }));
  takeInPosted();
  EXPECT_EQ(said(line), 1);
  EXPECT_EQ(key->text(), "sk-ant-locked");
}

// The panel's key found taken (by another program, or GNOME's shortcut that could not move): the
// warning under the picker is said as it comes, once, and again when it comes back.
TEST_F(SettingsHeardTest, ATakenPanelKeyIsSaidAsItsWarningComes) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  ASSERT_TRUE(QTest::qWaitFor([] { return QAccessible::isActive(); })) << "the bridge to screen readers did not start";
  open();
  const QString taken = "Another app is using this shortcut. Choose a different one.";
  ToldEvents::all().clear();
  session->setHotKeyUnavailable(true);
  EXPECT_TRUE(spinUntil([&] { return said(taken) == 1; })) << "said " << said(taken) << " times";
  change();
  takeInPosted();
  EXPECT_EQ(said(taken), 1);
  session->setHotKeyUnavailable(false);
  spin();
  ToldEvents::all().clear();
  const QString moved = "GNOME's shortcut could not be moved.";
  session->setPanelKeyProblem(moved.toStdString());
  EXPECT_TRUE(spinUntil([&] { return said(moved) == 1; })) << "said " << said(moved) << " times";
}

// Each pane drawn again with nothing it shows changed: a setting it does not show stored, the
// desktop's state read again on coming back, a voice download's tick. A screen reader queues
// every event and drops what it would say while more than 100 wait, so a pane that re-set its
// names and refilled its pickers at each of these would silence it.
TEST_F(SettingsHeardTest, APaneDrawnAgainWithNothingChangedTellsNothing) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  ASSERT_TRUE(QTest::qWaitFor([] { return QAccessible::isActive(); })) << "the bridge to screen readers did not start";
  const std::filesystem::path project = folder / "site";
  std::filesystem::create_directories(project);
  for (const SettingsPane pane : {SettingsPane::voice, SettingsPane::general, SettingsPane::preferences,
                                  SettingsPane::assistant, SettingsPane::tools, SettingsPane::projects,
                                  SettingsPane::permissions}) {
    SCOPED_TRACE(std::string(SettingsPanes::id(pane)));
    window.reset();
    session.reset();
    SettingsWindow::Inputs inputs;
    std::function<void()> voiceChanged;
    inputs.voiceSources.whisper = [](std::string_view model) {
      return model == "base.en" ? DownloadState{.downloaded = true} : DownloadState{.progress = 0.25};
    };
    inputs.voiceSources.naturalVoice = [] { return DownloadState{.error = "The download stopped."}; };
    inputs.voiceSources.naturalVoiceSize = "about 130 MB";
    inputs.voiceSources.voices = [] {
      return std::vector<VoiceChoice>{{"ava", "Ava", "Ava (Premium, en-US)", 3}, {"fred", "Fred", "Fred (en-US)", 1}};
    };
    inputs.voiceSources.watch = [&](std::function<void()> changed) { voiceChanged = std::move(changed); };
    const auto allowed = [] { return PermissionStatus::allowed; };
    inputs.permissionProbes = PermissionProbes{allowed, allowed, allowed, allowed, allowed};
    open(pane, std::move(inputs));
    session->updateSettings([&](AppSettings& s) {
      s.speechRecognizer = "whisper";
      s.speakingVoice = "fred";
      s.projects = {{.name = "Site", .path = project.string()}};
      s.alwaysAllowedTools = {"read_file"};
    });
    settle();

    ToldEvents::all().clear();
    session->updateSettings([](AppSettings& s) { s.lastBriefDay = s.lastBriefDay == "2026-12-17" ? "2026-12-18" : "2026-12-17"; });
    window->readSystemStateAgain();
    if (voiceChanged) voiceChanged();
    settle();
    EXPECT_TRUE(ToldEvents::all().empty()) << ToldEvents::all().size() << " events:" << joined(told());
  }
}

}  // namespace
}  // namespace tovik::testing
