// Return and Enter on the focused button, in windows and dialogs, with real key presses.
#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "TovikKit/looks/ReturnPresses.h"
#include "support/desktop/TestDesktop.h"

namespace tovik {
namespace {

using Heard = std::map<std::string, int>;

// The window must already have a layout, since the new button is added to it. Clicks are counted
// in heard under the button's words, and heard is held by reference, so no click may come once the
// caller's map is gone.
QPushButton* button(const char* words, QWidget* window, Heard& heard) {
  auto* made = new QPushButton(QString::fromUtf8(words), window);
  window->layout()->addWidget(made);
  QObject::connect(made, &QPushButton::clicked, [&heard, words] { ++heard[words]; });
  return made;
}

// One key press and what it should set off. The test compares expected with the whole map, so a
// second button or shortcut answering the same key fails the case just as a missing click does.
struct Case {
  const char* name;
  bool dialog;
  // Builds the window's controls; gives the one that takes the keyboard.
  std::function<QWidget*(QWidget* window, Heard& heard)> build;
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  // Counts by name; a name enters the map only on its first click, so an empty map means that
  // nothing was set off.
  Heard expected;
};

// AHeldReturnPressesOnce takes the first row by its index and expects one "Menu", so that row must
// stay first.
const Case kCases[] = {
    {"a push button", false, [](QWidget* w, Heard& h) { return button("Menu", w, h); }, Qt::Key_Return, {},
     {{"Menu", 1}}},
    {"the keypad's Enter", false, [](QWidget* w, Heard& h) { return button("Menu", w, h); }, Qt::Key_Enter,
     Qt::KeypadModifier, {{"Menu", 1}}},
    {"a tool button", false,
     [](QWidget* w, Heard& h) -> QWidget* {
       auto* tool = new QToolButton(w);
       w->layout()->addWidget(tool);
       QObject::connect(tool, &QToolButton::clicked, [&h] { ++h["tool"]; });
       return tool;
     },
     Qt::Key_Return, {}, {{"tool", 1}}},
    // The panel binds Return to its default button while the setup prompt shows.
    {"a focused button over the window's Return shortcut", false,
     [](QWidget* w, Heard& h) -> QWidget* {
       // With window context the shortcut listens whichever control in the window has the focus,
       // so it competes with the focused button for the same key.
       auto* shortcut = new QShortcut(QKeySequence(Qt::Key_Return), w, nullptr, nullptr, Qt::WindowShortcut);
       QObject::connect(shortcut, &QShortcut::activated, [&h] { ++h["shortcut"]; });
       // A bystander: if the press went to the wrong button, "Open Settings" would turn up in the
       // counts.
       button("Open Settings", w, h);
       return button("Memory", w, h);
     },
     Qt::Key_Return, {}, {{"Memory", 1}}},
    {"a checkable choice", false,
     [](QWidget* w, Heard& h) -> QWidget* {
       QPushButton* choice = button("Teal", w, h);
       // Outside a dialog, Return must not click a checkable button, so nothing is expected here.
       choice->setCheckable(true);
       return choice;
     },
     Qt::Key_Return, {}, {}},
    {"Ctrl+Return", false, [](QWidget* w, Heard& h) { return button("Menu", w, h); }, Qt::Key_Return,
     Qt::ControlModifier, {}},
    {"a field keeps its own Return", false,
     [](QWidget* w, Heard& h) -> QWidget* {
       button("Save", w, h);
       auto* field = new QLineEdit(w);
       w->layout()->addWidget(field);
       QObject::connect(field, &QLineEdit::returnPressed, [&h] { ++h["field"]; });
       return field;
     },
     Qt::Key_Return, {}, {{"field", 1}}},
    // Qt's rule in a dialog: a focused button that is no auto-default leaves Return to the default.
    {"a dialog's default button", true,
     [](QWidget* w, Heard& h) -> QWidget* {
       QPushButton* save = button("Save", w, h);
       save->setDefault(true);
       QPushButton* cancel = button("Cancel", w, h);
       // Push buttons in a QDialog are auto-default from the start, and one with the focus takes
       // over as default. Without this line Cancel would get the Return meant for Save.
       cancel->setAutoDefault(false);
       return cancel;
     },
     Qt::Key_Return, {}, {{"Save", 1}}},
    {"a dialog's choice goes on to its default", true,
     [](QWidget* w, Heard& h) -> QWidget* {
       button("Continue", w, h)->setDefault(true);
       QPushButton* choice = button("Teal", w, h);
       choice->setCheckable(true);
       choice->setAutoDefault(false);
       return choice;
     },
     Qt::Key_Return, {}, {{"Continue", 1}}},
    {"a dialog's focused auto-default button", true,
     [](QWidget* w, Heard& h) -> QWidget* {
       // Copy keeps its auto-default, so on taking the focus it stands in for Save, and Save must
       // not be counted.
       button("Save", w, h)->setDefault(true);
       return button("Copy", w, h);
     },
     Qt::Key_Return, {}, {{"Copy", 1}}},
};

class ReturnPressesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TOVIK_REQUIRE_TEST_DESKTOP();
    ReturnPresses::install();
  }

  // The layout comes before build, because button() adds to it. The window is active before the
  // focus is checked, because hasFocus() is true only in the active window. The checks are EXPECT,
  // as ASSERT can't be used in a function that returns a value.
  QWidget* show(const Case& c, Heard& heard) {
    window.reset(c.dialog ? new QDialog : new QWidget);
    new QHBoxLayout(window.get());
    QWidget* focus = c.build(window.get(), heard);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get(), 15000));
    focus->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(QTest::qWaitFor([&] { return focus->hasFocus(); }, 15000));
    return focus;
  }

  // Owns the controls too, as its children; it lives until the next show() replaces it or the
  // fixture ends.
  std::unique_ptr<QWidget> window;
};

TEST_F(ReturnPressesTest, ReturnPressesTheFocusedButtonOutsideDialogsAndLeavesTheRestAsTheyWere) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Heard heard;
    QWidget* focus = show(c, heard);
    QTest::keyClick(focus, c.key, c.modifiers);
    // What the key posted (a click handed on, a shortcut's turn) is run before the count.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(heard, c.expected);
  }
}

// GNOME's platform theme lets a focused button take Return for itself, whatever its kind;
// the rules above hold there too. Run again in a program of its own under that theme.
TEST_F(ReturnPressesTest, TheSameUnderGnomesPlatformTheme) {
  // The child run has this variable set, so this test could not start itself over and over, even
  // without the filter below.
  if (qEnvironmentVariable("XDG_CURRENT_DESKTOP") == QStringLiteral("GNOME")) GTEST_SKIP() << "already under it";
  QProcess run;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
  // This variable would override the theme that Qt picks from the desktop's name.
  environment.remove(QStringLiteral("QT_QPA_PLATFORMTHEME"));
  run.setProcessEnvironment(environment);
  run.setProcessChannelMode(QProcess::MergedChannels);
  // Starts this same test binary with a filter that matches the two other tests of this fixture
  // and not this one.
  run.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--gtest_filter=ReturnPressesTest.ReturnPresses*:ReturnPressesTest.AHeld*")});
  ASSERT_TRUE(run.waitForFinished(120'000));
  const QByteArray output = run.readAll();
  EXPECT_EQ(run.exitCode(), 0) << output.toStdString();
  // The exit code is also 0 when tests are skipped or the filter matches none, so the count proves
  // that both ran. It must change along with the filter.
  EXPECT_TRUE(output.contains("[  PASSED  ] 2 tests")) << output.toStdString();
}

TEST_F(ReturnPressesTest, AHeldReturnPressesOnce) {
  Heard heard;
  QWidget* focus = show(kCases[0], heard);
  QTest::keyPress(focus, Qt::Key_Return);
  for (int i = 0; i < 3; ++i) {
    // The last argument marks the event as an auto-repeat, as a held key sends. One press, three
    // repeats and one release must add up to a single click.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), true);
    QApplication::sendEvent(focus, &repeat);
  }
  QTest::keyRelease(focus, Qt::Key_Return);
  EXPECT_EQ(heard, (Heard{{"Menu", 1}}));
}

}  // namespace
}  // namespace tovik
