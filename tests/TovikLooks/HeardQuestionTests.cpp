// A question window is heard whole from the button that has the keyboard as it opens, however
// the screen reader comes to it, and once: its labels point at that button.
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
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

}  // namespace
}  // namespace tovik
