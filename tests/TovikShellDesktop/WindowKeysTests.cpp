// The keys every window of the program answers, pressed for real on the test desktop: Ctrl+Q
// asks to quit from any window but a dialog; Ctrl+W and Escape close the settings and memory
// windows unless that would drop what was typed.
#include <functional>
#include <memory>
#include <string>

#include <QApplication>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "TovikKit/shell/ChatPanelWindow.h"
#include "TovikKit/shell/HostWindow.h"
#include "TovikKit/shell/QuitKey.h"
#include "support/desktop/TestDesktop.h"

namespace tovik {
namespace {

// A window of some kind holding one line edit; gives the window and the field.
struct Made {
  std::unique_ptr<QWidget> window;
  // Belongs to the window through Qt's parent chain, so it must not be used once `window` has been
  // destroyed.
  QLineEdit* field = nullptr;
};

// Builds the content without a parent: the caller has to hand it to a window or layout, or own it
// as a window itself. The field comes back through the pointer, and the button offers a place for
// the focus that takes no text.
QWidget* column(QLineEdit** field) {
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  *field = new QLineEdit(content);
  layout->addWidget(*field);
  layout->addWidget(new QPushButton("Done", content));
  return content;
}

struct QuitCase {
  const char* name;
  std::function<Made()> make;
  Qt::KeyboardModifiers modifiers;
  // How many times quitting is to be asked for over one press, its repeats and the release.
  int asked;
};

// The first three rows differ only in the kind of window and each expect one request. The last two
// expect none: one for being a dialog, the other because Shift makes it another shortcut even in a
// plain window.
const QuitCase kQuitCases[] = {
    {"the panel",
     [] {
       Made made;
       auto panel = std::make_unique<ChatPanelWindow>();
       panel->setContent(column(&made.field));
       made.window = std::move(panel);
       return made;
     },
     Qt::ControlModifier, 1},
    {"the settings window",
     [] {
       Made made;
       made.window = std::make_unique<HostWindow>("Tovik Settings", column(&made.field), QString(), QSize(400, 300));
       return made;
     },
     Qt::ControlModifier, 1},
    {"a plain window",
     [] {
       Made made;
       made.window.reset(column(&made.field));
       return made;
     },
     Qt::ControlModifier, 1},
    {"a dialog keeps its keys",
     [] {
       Made made;
       auto dialog = std::make_unique<QDialog>();
       auto* layout = new QVBoxLayout(dialog.get());
       // The layout is already installed on the dialog, so adding the content makes the dialog its
       // parent and owner.
       layout->addWidget(column(&made.field));
       made.window = std::move(dialog);
       return made;
     },
     Qt::ControlModifier, 0},
    {"Ctrl+Shift+Q",
     [] {
       Made made;
       made.window.reset(column(&made.field));
       return made;
     },
     Qt::ControlModifier | Qt::ShiftModifier, 0},
};

// Runs what the keys posted: a queued call made now runs after it.
void takeInPosted() {
  bool taken = false;
  QMetaObject::invokeMethod(qApp, [&] { taken = true; }, Qt::QueuedConnection);
  EXPECT_TRUE(QTest::qWaitFor([&] { return taken; }));
}

class WindowKeysTest : public ::testing::Test {
 protected:
  void SetUp() override { TOVIK_REQUIRE_TEST_DESKTOP(); }

  // The window has to be active before the focus is waited for, because a widget in an inactive
  // window does not get the keyboard focus. Failures are recorded without ending the test, so the
  // caller goes on.
  static void showWithFocus(QWidget* window, QWidget* focus) {
    window->show();
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window, 15000));
    focus->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(QTest::qWaitFor([&] { return focus->hasFocus(); }, 15000));
  }
};

TEST_F(WindowKeysTest, CtrlQAsksToQuitFromEveryWindowButADialogOnceForAHeldKey) {
  int asked = 0;
  // Made once, before any of the windows, and told about none of them: it has to notice the key in
  // windows created later.
  QuitKey key([&] { ++asked; });
  for (const QuitCase& c : kQuitCases) {
    SCOPED_TRACE(c.name);
    asked = 0;
    Made made = c.make();
    showWithFocus(made.window.get(), made.field);
    QTest::keyPress(made.field, Qt::Key_Q, c.modifiers);
    // Held: the key repeats before it is let go.
    for (int i = 0; i < 3; ++i) {
      // The final `true` marks the event as an auto-repeat. One press and three of these still
      // have to count as a single request.
      QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Q, c.modifiers, QString(), true);
      QApplication::sendEvent(made.field, &repeat);
    }
    QTest::keyRelease(made.field, Qt::Key_Q, c.modifiers);
    // Needed before the count is read: a request still in the queue would be missed, and the rows
    // that expect 0 would pass without having shown anything.
    takeInPosted();
    EXPECT_EQ(asked, c.asked);
    // Nothing was typed by it.
    EXPECT_EQ(made.field->text(), QString());
  }
}

struct CloseCase {
  const char* name;
  // Handed to setClosesByKeys before the window is shown.
  bool closesByKeys;
  // Readies the window's controls; gives the one that takes the keyboard.
  std::function<QWidget*(QLineEdit* field, QPushButton* button)> ready;
  QKeySequence key;
  // Whether the window is still to be visible after the key.
  bool open;
};

const CloseCase kCloseCases[] = {
    {"Escape on a button", true, [](QLineEdit*, QPushButton* button) -> QWidget* { return button; },
     QKeySequence(Qt::Key_Escape), false},
    {"Ctrl+W", true, [](QLineEdit*, QPushButton* button) -> QWidget* { return button; },
     QKeySequence(Qt::CTRL | Qt::Key_W), false},
    {"Escape in a field the window filled", true,
     [](QLineEdit* field, QPushButton*) -> QWidget* {
       // setText leaves QLineEdit's modified flag off, while keyClicks turns it on. This row and
       // the next both have text in the field and differ only in who put it there.
       field->setText("Bolt");
       return field;
     },
     QKeySequence(Qt::Key_Escape), false},
    {"Escape in a field typed into stays open", true,
     [](QLineEdit* field, QPushButton*) -> QWidget* {
       field->setFocus();
       QTest::keyClicks(field, "ABCD-EFGH");
       return field;
     },
     QKeySequence(Qt::Key_Escape), true},
    {"Ctrl+W in a field typed into", true,
     [](QLineEdit* field, QPushButton*) -> QWidget* {
       // Same typed text as in the Escape row above, yet the window closes: typed words hold back
       // Escape, not Ctrl+W.
       field->setFocus();
       QTest::keyClicks(field, "ABCD-EFGH");
       return field;
     },
     QKeySequence(Qt::CTRL | Qt::Key_W), false},
    {"a window that does not close by keys", false, [](QLineEdit*, QPushButton* button) -> QWidget* { return button; },
     QKeySequence(Qt::Key_Escape), true},
};

TEST_F(WindowKeysTest, EscapeAndCtrlWCloseTheSettingsAndMemoryWindowsButNotOverTypedWords) {
  for (const CloseCase& c : kCloseCases) {
    SCOPED_TRACE(c.name);
    QLineEdit* field = nullptr;
    HostWindow window("Memory", column(&field), QString(), QSize(400, 300));
    window.setClosesByKeys(c.closesByKeys);
    auto* button = window.findChild<QPushButton*>();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 15000));
    // Called only once the window is active, because some rows focus the field and type into it
    // here.
    QWidget* focus = c.ready(field, button);
    focus->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return focus->hasFocus(); }, 15000));
    // Taken after the row has readied the field, so the later comparison shows that the key itself
    // neither typed nor erased anything. The field can still be read after a close because the
    // window is a local that closing only hides.
    const QString words = field->text();
    QTest::keySequence(focus, c.key);
    takeInPosted();
    EXPECT_EQ(window.isVisible(), c.open);
    EXPECT_EQ(field->text(), words);
  }
}

// An open list takes Escape for itself: the list closes, the window stays.
TEST_F(WindowKeysTest, EscapeInAnOpenListClosesOnlyTheList) {
  auto* content = new QWidget;
  auto* combo = new QComboBox(content);
  combo->addItems({"Gemini", "Claude"});
  (new QVBoxLayout(content))->addWidget(combo);
  HostWindow window("Tovik Settings", content, QString(), QSize(400, 300));
  window.setClosesByKeys(true);
  showWithFocus(&window, combo);
  combo->showPopup();
  // Without this wait the Escape could arrive before the list is up, and would not test an open
  // list.
  ASSERT_TRUE(QTest::qWaitFor([&] { return combo->view()->isVisible(); }, 5000));
  QTest::keyClick(combo->view(), Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !combo->view()->isVisible(); }, 5000));
  EXPECT_TRUE(window.isVisible());
  // The same key with the list closed now closes the window, which shows that it was the open list
  // that kept the window open the first time.
  QTest::keyClick(combo, Qt::Key_Escape);
  EXPECT_FALSE(window.isVisible());
}

}  // namespace
}  // namespace tovik
