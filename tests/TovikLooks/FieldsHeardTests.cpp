// What a screen reader is told when the keyboard first reaches an empty field, with the bridge
// to screen readers on.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "ScreenReaderEvents.h"
#include "TovikKit/looks/Skinned.h"
#include "support/desktop/TestDesktop.h"

namespace tovik::testing {
namespace {

// Told the caret's news before the focus, Orca takes it for the move and says nothing of the
// field: the focus comes with no caret news before it.
TEST(FieldsHeard, AnEmptyFieldReachedByTabIsToldFocusedWithNoCaretNews) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  QWidget window;
  Skinned::apply(&window, SkinCatalog::all().front());
  auto* column = new QVBoxLayout(&window);
  auto* before = new QPushButton("Browse", &window);
  auto* field = new QLineEdit(&window);
  field->setAccessibleName("Path");
  column->addWidget(before);
  column->addWidget(field);
  window.show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  before->setFocus();
  QApplication::processEvents();
  ToldEvents::all().clear();
  QTest::keyClick(before, Qt::Key_Tab);
  QApplication::processEvents();
  ASSERT_EQ(QApplication::focusWidget(), field);
  EXPECT_FALSE(ToldEvents::of(field, QAccessible::Focus).empty());
  EXPECT_TRUE(ToldEvents::of(field, QAccessible::TextCaretMoved).empty());
}

}  // namespace
}  // namespace tovik::testing
