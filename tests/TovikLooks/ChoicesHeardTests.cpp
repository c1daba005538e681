// What a screen reader is told of an on/off switch drawn as a button and of a closed combo box
// whose choice changes, with the bridge to screen readers on.
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "ScreenReaderEvents.h"
#include "TovikKit/looks/AccessibleToggles.h"
#include "TovikKit/looks/Skinned.h"
#include "support/desktop/TestDesktop.h"

namespace tovik::testing {
namespace {

// The texts of the notices (Notification objects) told to come on screen since the events
// were cleared, in order.
QStringList noticesTold() {
  QStringList said;
  for (const Told& t : ToldEvents::all()) {
    if (t.type != QAccessible::ObjectShow) continue;
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(const_cast<QObject*>(t.object));
    if (face && face->role() == QAccessible::Notification) said << face->text(QAccessible::Name);
  }
  return said;
}

// Whether a change of `object`'s checked state was told.
bool checkedToldOf(const QObject* object) {
  for (const Told& t : ToldEvents::of(object, QAccessible::StateChanged)) {
    if (t.changed.checked) return true;
  }
  return false;
}

// A switch is read as a check box under one name with its state, is told at each flip (a push
// button's checked state is said by no screen reader), and flips with Space, Return and its
// accessible Toggle alike.
TEST(ChoicesHeard, ASwitchReadsAsACheckBoxWithItsStateAndTellsEachFlip) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  ASSERT_TRUE(QTest::qWaitFor([] { return QAccessible::isActive(); })) << "the bridge to screen readers did not start";
  QWidget window;
  Skinned::apply(&window, SkinCatalog::all().front());
  auto* column = new QVBoxLayout(&window);
  auto* toggle = new QToolButton(&window);
  toggle->setCheckable(true);
  AccessibleToggles::markAsSwitch(toggle);
  toggle->setAccessibleName("Keep privately");
  toggle->setFocusPolicy(Qt::StrongFocus);
  int clicks = 0;
  QObject::connect(toggle, &QToolButton::clicked, [&clicks] { ++clicks; });
  column->addWidget(toggle);
  window.show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  toggle->setFocus();
  QApplication::processEvents();

  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(toggle);
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->role(), QAccessible::CheckBox);
  EXPECT_TRUE(face->state().checkable);
  EXPECT_FALSE(face->state().checked);
  EXPECT_EQ(face->text(QAccessible::Value), "Off");

  const struct {
    const char* how;
    std::function<void()> press;
  } presses[] = {
      {"Space", [toggle] { QTest::keyClick(toggle, Qt::Key_Space); }},
      {"Return", [toggle] { QTest::keyClick(toggle, Qt::Key_Return); }},
      {"Toggle", [face] { face->actionInterface()->doAction(QAccessibleActionInterface::toggleAction()); }},
  };
  bool on = false;
  for (const auto& press : presses) {
    SCOPED_TRACE(press.how);
    ToldEvents::all().clear();
    const int before = clicks;
    press.press();
    QApplication::processEvents();
    on = !on;
    EXPECT_EQ(clicks, before + 1);
    EXPECT_EQ(toggle->isChecked(), on);
    EXPECT_EQ(face->state().checked, on);
    EXPECT_EQ(face->text(QAccessible::Value), on ? "On" : "Off");
    EXPECT_EQ(face->text(QAccessible::Name), "Keep privately");
    EXPECT_TRUE(checkedToldOf(toggle));
  }
}

// A closed combo box with the keyboard says each choice a key or the wheel makes, once; a key
// that changes nothing, a combo box without the keyboard, an open list and an editable combo
// box (its field tells its own text) say nothing.
TEST(ChoicesHeard, AClosedComboBoxSaysTheChoiceAKeyMade) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  ASSERT_TRUE(QTest::qWaitFor([] { return QAccessible::isActive(); })) << "the bridge to screen readers did not start";
  QWidget window;
  Skinned::apply(&window, SkinCatalog::all().front());
  auto* column = new QVBoxLayout(&window);
  auto* combo = new QComboBox(&window);
  combo->addItems({"Notes and journal", "Whole conversations", "Both"});
  combo->setAccessibleName("Show");
  auto* editable = new QComboBox(&window);
  editable->setEditable(true);
  editable->addItems({"One", "Two"});
  auto* field = new QLineEdit(&window);
  column->addWidget(combo);
  column->addWidget(editable);
  column->addWidget(field);
  window.show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  combo->setFocus();
  QApplication::processEvents();

  const auto said = [](auto act) {
    ToldEvents::all().clear();
    act();
    QApplication::processEvents();
    QApplication::processEvents();
    return noticesTold();
  };
  EXPECT_EQ(said([&] { QTest::keyClick(combo, Qt::Key_Down); }), QStringList{"Whole conversations"});
  EXPECT_EQ(said([&] { QTest::keyClick(combo, Qt::Key_End); }), QStringList{"Both"});
  EXPECT_EQ(said([&] { QTest::keyClick(combo, Qt::Key_Down); }), QStringList{});  // already the last
  EXPECT_EQ(said([&] { QTest::keyClick(combo, Qt::Key_Home); }), QStringList{"Notes and journal"});
  EXPECT_EQ(said([&] { QTest::keyClick(combo, Qt::Key_W); }), QStringList{"Whole conversations"});
  EXPECT_EQ(said([&] {
              QWheelEvent wheel(QPointF(5, 5), combo->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120),
                                Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
              QApplication::sendEvent(combo, &wheel);
            }),
            QStringList{"Both"});
  EXPECT_EQ(said([&] { combo->setCurrentIndex(0); }), QStringList{});  // the program's own change

  field->setFocus();
  QApplication::processEvents();
  EXPECT_EQ(said([&] { QTest::keyClick(combo, Qt::Key_Down); }), QStringList{});
  EXPECT_EQ(combo->currentIndex(), 1);

  editable->setFocus();
  QApplication::processEvents();
  EXPECT_EQ(said([&] { QTest::keyClick(editable, Qt::Key_Down); }), QStringList{});
  EXPECT_EQ(editable->currentIndex(), 1);

  combo->setFocus();
  combo->showPopup();
  ASSERT_TRUE(QTest::qWaitFor([combo] { return combo->view()->isVisible(); }));
  EXPECT_EQ(said([&] { QTest::keyClick(combo->view(), Qt::Key_Down); }), QStringList{});
  combo->hidePopup();
}

}  // namespace
}  // namespace tovik::testing
