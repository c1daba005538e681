// A question window is heard whole from the button that has the keyboard as it opens, however
// the screen reader comes to it, and once: its labels point at that button.
#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "TovikKit/looks/HeardQuestion.h"
#include "support/desktop/TestDesktop.h"

namespace tovik {
namespace {

QString told(QWidget* widget, QAccessible::Text text) {
  QAccessibleInterface* read = QAccessible::queryAccessibleInterface(widget);
  return read ? read->text(text) : QString();
}

bool labelsPointAt(QMessageBox& box, QWidget* button) {
  QAccessibleInterface* target = QAccessible::queryAccessibleInterface(button);
  int labels = 0;
  for (QLabel* label : box.findChildren<QLabel*>()) {
    if (label->text().isEmpty()) continue;
    ++labels;
    bool points = false;
    for (const auto& [other, relation] : QAccessible::queryAccessibleInterface(label)->relations(QAccessible::Labelled)) {
      points = points || other == target;
    }
    if (!points) return false;
  }
  return labels > 0;
}

TEST(HeardQuestion, TheQuestionGoesWithTheButtonThatHasTheKeyboard) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  struct Case {
    const char* what;
    QString text;
    QString informative;
    bool retryFirst;  // a default button chosen where it is asked
    QString focused;
  };
  const Case cases[] = {
      {"a delete question", "Remove Jira?", "Its sign-in is deleted from this computer.", false, "Cancel"},
      {"a question with its own default", "Tovik can't reach your keyring", "None is running.", true, "Try Again"},
      {"a question that deletes nothing", "Delete Tovik's copy of your key?", "You will need your recovery code.",
       false, "Show my recovery code"},
      {"a notice", "Quit Crestwarden first", "", false, "OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QMessageBox box(QMessageBox::Warning, c.text, c.text, QMessageBox::NoButton);
    box.setInformativeText(c.informative);
    if (c.retryFirst) {
      box.setDefaultButton(box.addButton("Try Again", QMessageBox::AcceptRole));
      box.addButton("Not Now", QMessageBox::RejectRole);
    } else if (c.informative.isEmpty()) {
      box.addButton(QMessageBox::Ok);
    } else if (c.focused != "Cancel") {
      box.addButton(QMessageBox::Cancel);
      box.addButton(c.focused, QMessageBox::AcceptRole);
    } else {
      box.addButton("Remove", QMessageBox::DestructiveRole);
      box.addButton(QMessageBox::Cancel);
    }
    QPushButton* kept = HeardQuestion::keep(box);
    ASSERT_NE(kept, nullptr);
    box.open();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&box));
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(focus, kept);
    EXPECT_EQ(told(focus, QAccessible::Name).toStdString(), c.focused.toStdString());
    const QString whole = c.informative.isEmpty() ? c.text : c.text + " " + c.informative;
    EXPECT_EQ(told(focus, QAccessible::Description).toStdString(), whole.toStdString());
    EXPECT_TRUE(labelsPointAt(box, focus)) << "the question would be said twice";

    // A question that changes while it is open goes with the button as it reads now.
    box.setText("Still asking?");
    HeardQuestion::keep(box);
    const QString now = c.informative.isEmpty() ? "Still asking?" : "Still asking? " + c.informative;
    EXPECT_EQ(told(focus, QAccessible::Description).toStdString(), now.toStdString());
    box.reject();
  }
}

// A notice of the program's own is an alert: its words go with the button that has the keyboard
// as it opens, and when the words and the button change while it is open, the keyboard goes to
// the new button with the new words.
TEST(HeardQuestion, ANoticeOfOurOwnIsAnAlertHeardFromItsButton) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  QDialog notice;
  notice.setWindowTitle("No tray");
  auto* column = new QVBoxLayout(&notice);
  auto* words = new QLabel("This desktop has no tray.", &notice);
  column->addWidget(words);
  auto* later = new QPushButton("Not Now", &notice);
  auto* add = new QPushButton("Add Shortcut", &notice);
  column->addWidget(later);
  column->addWidget(add);
  // Asked for before it is marked, as a screen reader may: it still reads as an alert.
  ASSERT_NE(QAccessible::queryAccessibleInterface(&notice), nullptr);
  HeardQuestion::keep(notice, *words, *add);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(&notice)->role(), QAccessible::AlertMessage);
  notice.open();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&notice));
  EXPECT_EQ(QApplication::focusWidget(), add);
  EXPECT_TRUE(add->isDefault());
  EXPECT_EQ(told(add, QAccessible::Description).toStdString(), "This desktop has no tray.");
  EXPECT_EQ(words->buddy(), add) << "the words would be said twice";

  // What was set up is said in place of the offer; OK takes the keyboard with it.
  words->setText("Added to GNOME's keyboard settings.");
  later->hide();
  add->hide();
  auto* ok = new QPushButton("OK", &notice);
  QObject::connect(ok, &QPushButton::clicked, &notice, &QDialog::accept);
  column->addWidget(ok);
  ok->show();
  HeardQuestion::keep(notice, *words, *ok);
  EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == ok; }));
  EXPECT_TRUE(ok->isDefault());
  EXPECT_EQ(told(ok, QAccessible::Description).toStdString(), "Added to GNOME's keyboard settings.");
  EXPECT_EQ(words->buddy(), ok);
  // Return presses it.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !notice.isVisible(); }));
}

}  // namespace
}  // namespace tovik
