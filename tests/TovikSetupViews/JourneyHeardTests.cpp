// What a screen reader is told of the setup journey, with the bridge to screen readers on: each
// step that comes is said by its guide line and its title, as the name of the page the keyboard
// is now on, and the control that takes the keyboard is named after what it asks.
#include <QAccessible>
#include <QApplication>
#include <QTest>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>

#include <gtest/gtest.h>

#include "ScreenReaderEvents.h"
#include "SessionFixture.h"
#include "TovikKit/setup/SetupWindow.h"
#include "ViewsTestSupport.h"
#include "support/desktop/TestDesktop.h"

namespace tovik::testing {
namespace {

using Step = SetupJourney::Step;
using JourneyHeardTest = SessionTest;

// The notifications shown since the events were last cleared, by their words.
// Runs what the step's change posted: a queued call made now runs after it.
void takeInPosted() {
  bool taken = false;
  QMetaObject::invokeMethod(qApp, [&] { taken = true; }, Qt::QueuedConnection);
  EXPECT_TRUE(QTest::qWaitFor([&] { return taken; }));
}

QStringList announced() {
  QStringList said;
  for (const Told& t : ToldEvents::all()) {
    if (t.type != QAccessible::ObjectShow || !t.object) continue;
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(const_cast<QObject*>(t.object));
    if (read && read->role() == QAccessible::Notification) said << read->text(QAccessible::Name);
  }
  return said;
}

// The name of the page around `control` as a reader has it: the form it sits in.
QString pageSaid(QWidget* control) {
  for (QAccessibleInterface* at = QAccessible::queryAccessibleInterface(control); at; at = at->parent()) {
    if (at->role() == QAccessible::Form) return at->text(QAccessible::Name);
  }
  return "(no form)";
}

// Whether `page` was told named `name` before `control` was told to have the keyboard: a reader
// looks at where the focus is when it comes.
bool namedBeforeTheFocus(const QObject* page, const QString& name, const QObject* control) {
  bool named = false;
  for (const Told& t : ToldEvents::all()) {
    if (t.object == page && t.type == QAccessible::NameChanged) {
      named = static_cast<const QWidget*>(page)->accessibleName() == name;
    }
    if (t.object == control && t.type == QAccessible::Focus) return named;
  }
  return false;
}

// The accessible names of the objects told to have the keyboard, in order.
QStringList focusedNames() {
  QStringList names;
  for (const Told& t : ToldEvents::all()) {
    if (t.type != QAccessible::Focus || !t.object) continue;
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(const_cast<QObject*>(t.object));
    if (read) names << read->text(QAccessible::Name);
  }
  return names;
}

TEST_F(JourneyHeardTest, EachStepOfTheFirstRunSaysItsGuideAndTitleAndNamesTheFocusedField) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  ASSERT_TRUE(QTest::qWaitFor([] { return QAccessible::isActive(); })) << "the bridge to screen readers did not start";
  Session& s = start();
  SetupWindow window(s, {SetupMode::firstRun(), false, [] {}});
  ToldEvents::all().clear();
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  // The window as it opens is read whole by the reader: nothing more is said.
  EXPECT_TRUE(announced().isEmpty()) << announced().join('|').toStdString();

  struct Case {
    Step step;
    QString said;       // the guide's line, then the title
    QString focus;      // the accessible name of the control with the keyboard
    const char* role;   // its class
  };
  const Case cases[] = {
      {Step::name, "Hi! What should I be called? Name your assistant", "Name your assistant", "QLineEdit"},
      {Step::look, "Pick a badge and a colour. That is how you spot me in the tray. Pick a badge for Bolt", "Bolt",
       "tovik::SetupCard"},
      {Step::role, "What should I help you with most? A line or two is plenty. What is Bolt for?", "What is Bolt for?",
       "QPlainTextEdit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said.toStdString());
    ToldEvents::all().clear();
    // A reader may still hold the control left as its focus when the next one is told: gone, it
    // leaves the reader saying nothing of the new one.
    const QPointer<QWidget> left = focused();
    press(Qt::Key_Return);
    ASSERT_EQ(window.journey().step, c.step);
    ASSERT_NE(focused(), nullptr);
    EXPECT_EQ(pageSaid(focused()).toStdString(), c.said.toStdString());
    EXPECT_TRUE(namedBeforeTheFocus(window.page(), c.said, focused()));
    takeInPosted();
    EXPECT_TRUE(announced().isEmpty()) << "said twice: " << announced().join('|').toStdString();
    if (c.step != Step::name) {
      EXPECT_FALSE(left.isNull()) << "the control left has gone";
      EXPECT_TRUE(left && !left->isVisible());
    }
    EXPECT_STREQ(focused()->metaObject()->className(), c.role);
    EXPECT_EQ(focused()->accessibleName().toStdString(), c.focus.toStdString());
    EXPECT_TRUE(focusedNames().contains(c.focus)) << focusedNames().join('|').toStdString();
    // No caret of the field told before its focus: a reader takes that move for the focus and
    // then says nothing of the field.
    for (const Told& t : ToldEvents::all()) {
      if (t.object != focused()) continue;
      if (t.type == QAccessible::Focus) break;
      EXPECT_NE(t.type, QAccessible::TextCaretMoved) << "a caret told before the focus";
    }
    if (c.step == Step::name) type("Bolt");
  }

  // Back says the step come back to; typing in the role (Return is a new line there) says none,
  // and the new line is told as one, not as the document's paragraph sign.
  ToldEvents::all().clear();
  QWidget* editor = focused();
  type("Plants");
  press(Qt::Key_Return);
  EXPECT_EQ(window.journey().step, Step::role);
  EXPECT_TRUE(announced().isEmpty()) << announced().join('|').toStdString();
  QStringList inserted;
  for (const Told& t : ToldEvents::of(editor, QAccessible::TextInserted)) inserted << t.inserted;
  EXPECT_TRUE(inserted.contains("\n")) << inserted.join('|').toStdString();
  EXPECT_FALSE(inserted.join(QString()).contains(QChar::ParagraphSeparator)) << inserted.join('|').toStdString();
  ASSERT_TRUE(tabTo("Back"));
  press(Qt::Key_Space);
  ASSERT_EQ(window.journey().step, Step::look);
  ASSERT_NE(focused(), nullptr);
  EXPECT_EQ(pageSaid(focused()).toStdString(),
            "Pick a badge and a colour. That is how you spot me in the tray. Pick a badge for Bolt");
  saveScreenshot(&window, "heard-look-after-back");
}

}  // namespace
}  // namespace tovik::testing
