// The one form of sheets, with the bridge to screen readers on: a sheet wears the skin of the
// window it is over, takes the keyboard as it opens, closes with Escape; one that opens while
// the user types below leaves the keyboard there, is said with the key that reaches it, and
// that key moves the keyboard in.
#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "TovikKit/looks/Sheet.h"
#include "TovikKit/looks/Skinned.h"
#include "support/desktop/TestDesktop.h"

namespace tovik {
namespace {

// The notifications now in `window`: what a screen reader was told there.
QStringList notesIn(QWidget* window) {
  QStringList notes;
  QAccessibleInterface* read = QAccessible::queryAccessibleInterface(window);
  for (int i = 0; read && i < read->childCount(); ++i) {
    QAccessibleInterface* child = read->child(i);
    if (child && child->role() == QAccessible::Notification) notes << child->text(QAccessible::Name);
  }
  return notes;
}

// A window with a field that has the keyboard, as the chat panel's composer.
struct Below {
  Below() {
    Skinned::apply(&window, SkinCatalog::skin("midnight", {}));
    auto* column = new QVBoxLayout(&window);
    field = new QLineEdit(&window);
    field->setAccessibleName("Message");
    column->addWidget(field);
    window.resize(400, 300);
    window.show();
    QApplication::setActiveWindow(&window);
    active = QTest::qWaitForWindowActive(&window);
    field->setFocus();
  }
  QWidget window;
  QLineEdit* field = nullptr;
  bool active = false;
};

// A sheet of two buttons, "Done" the default.
Sheet* twoButtons(QWidget* over) {
  auto* sheet = new Sheet(over);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowTitle("Today");
  auto* column = new QVBoxLayout(sheet);
  auto* plan = new QPushButton("Plan", sheet);
  auto* done = new QPushButton("Done", sheet);
  done->setDefault(true);
  column->addWidget(plan);
  column->addWidget(done);
  return sheet;
}

bool inside(QWidget* sheet) {
  QWidget* focus = QApplication::focusWidget();
  return focus && sheet->isAncestorOf(focus) && sheet->isActiveWindow();
}

TEST(SheetsHeard, ASheetWearsItsWindowsSkinTakesTheKeyboardAndClosesWithEscape) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  Below below;
  ASSERT_TRUE(below.active);
  QPointer<Sheet> sheet = twoButtons(&below.window);
  EXPECT_EQ(Skinned::of(sheet).id, "midnight");
  EXPECT_TRUE(Skinned::isDark(sheet));
  sheet->open();
  ASSERT_TRUE(QTest::qWaitFor([&] { return inside(sheet); }, 5000)) << "the keyboard did not land in the sheet";
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet; }, 5000)) << "Escape left the sheet open";
}

TEST(SheetsHeard, AQuietSheetIsSaidWithTheKeyThatReachesIt) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  ASSERT_TRUE(QTest::qWaitFor([] { return QAccessible::isActive(); })) << "the bridge to screen readers did not start";
  Below below;
  ASSERT_TRUE(below.active);
  QPointer<Sheet> sheet = twoButtons(&below.window);
  sheet->showQuietly("Your day. 1 meeting today, at 09:00. Design review, 09:00 – 09:30.");
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
  // What is typed goes on into the field below.
  QTest::keyClicks(below.field, "ab");
  QTest::qWait(300);
  EXPECT_EQ(QApplication::focusWidget(), below.field);
  EXPECT_EQ(below.field->text(), "ab");
  EXPECT_EQ(notesIn(&below.window),
            QStringList{"Your day. 1 meeting today, at 09:00. Design review, 09:00 – 09:30. Press F6 to go to it."});

  QTest::keyClick(below.field, Qt::Key_F6);
  ASSERT_TRUE(QTest::qWaitFor([&] { return inside(sheet); }, 5000)) << "F6 did not move the keyboard into the sheet";
  EXPECT_EQ(QApplication::focusWidget()->accessibleName().isEmpty() ? static_cast<QPushButton*>(QApplication::focusWidget())->text()
                                                                    : QApplication::focusWidget()->accessibleName(),
            "Done");
  // Tab walks its controls and stays in it.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_TRUE(inside(sheet));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet; }, 5000)) << "Escape left the sheet open";
}

}  // namespace
}  // namespace tovik
