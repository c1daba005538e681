// What a screen reader is told when the keyboard reaches or leaves a field, with the bridge to
// screen readers on.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "ScreenReaderEvents.h"
#include "TovikKit/looks/AccessibleFlow.h"
#include "TovikKit/looks/Skinned.h"
#include "support/desktop/TestDesktop.h"

namespace tovik::testing {
namespace {

// A skinned window with a field between two buttons, shown and active, the keyboard on the
// button before the field.
struct FieldWindow {
  FieldWindow(const QString& text, const QString& name) {
    Skinned::apply(&window, SkinCatalog::all().front());
    auto* column = new QVBoxLayout(&window);
    before = new QPushButton("Browse", &window);
    field = new QLineEdit(text, &window);
    field->setAccessibleName(name);
    after = new QPushButton("Add", &window);
    column->addWidget(before);
    column->addWidget(field);
    column->addWidget(after);
    window.show();
    QApplication::setActiveWindow(&window);
    active = QTest::qWaitForWindowActive(&window);
    before->setFocus();
    QApplication::processEvents();
  }

  QWidget window;
  QPushButton* before = nullptr;
  QLineEdit* field = nullptr;
  QPushButton* after = nullptr;
  bool active = false;
};

// Told the caret's news before the focus, Orca takes it for the move and says nothing of the
// field: the focus comes with no caret news before it.
TEST(FieldsHeard, AnEmptyFieldReachedByTabIsToldFocusedWithNoCaretNews) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  FieldWindow shown(QString(), "Path");
  ASSERT_TRUE(shown.active);
  QLineEdit* field = shown.field;
  QPushButton* before = shown.before;
  ToldEvents::all().clear();
  QTest::keyClick(before, Qt::Key_Tab);
  QApplication::processEvents();
  ASSERT_EQ(QApplication::focusWidget(), field);
  EXPECT_FALSE(ToldEvents::of(field, QAccessible::Focus).empty());
  EXPECT_TRUE(ToldEvents::of(field, QAccessible::TextCaretMoved).empty());
}

// The caret and selection news `field` told before `until` was told to have the keyboard (or
// all of it, with no such focus), by type.
std::vector<QAccessible::Event> newsBeforeFocus(const QObject* field, const QObject* until) {
  std::vector<QAccessible::Event> news;
  for (const Told& t : ToldEvents::all()) {
    if (t.object == until && t.type == QAccessible::Focus) break;
    if (t.object == field && (t.type == QAccessible::TextCaretMoved || t.type == QAccessible::TextSelectionChanged)) {
      news.push_back(t.type);
    }
  }
  return news;
}

// Tab selects a filled field's text as the field takes the keyboard, and Qt tells that before the
// focus: Orca then says the text, "selected", and only after it the field's name. Leaving, the
// selection dropped was told as "Text unselected" over the next control's name. A reader is told
// the focus first and reads the field, its text and selection then; news the user makes once there
// is told as ever.
TEST(FieldsHeard, AFieldTakingOrLeavingTheKeyboardIsToldByItsFocusAlone) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  ASSERT_TRUE(QTest::qWaitFor([] { return QAccessible::isActive(); })) << "the bridge to screen readers did not start";
  for (const QString text : {QString(), QString("Tovik")}) {
    SCOPED_TRACE(text.toStdString());
    FieldWindow shown(text, "Name");
    ASSERT_TRUE(shown.active);
    QLineEdit* field = shown.field;
    QPushButton* before = shown.before;
    QPushButton* after = shown.after;

    ToldEvents::all().clear();
    QTest::keyClick(before, Qt::Key_Tab);
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), field);
    EXPECT_FALSE(ToldEvents::of(field, QAccessible::Focus).empty());
    EXPECT_TRUE(newsBeforeFocus(field, field).empty()) << newsBeforeFocus(field, field).size() << " told before the focus";
    EXPECT_EQ(field->selectedText(), text);

    // Once there, the user's own moves are told.
    ToldEvents::all().clear();
    QTest::keyClicks(field, "B");
    QApplication::processEvents();
    EXPECT_FALSE(ToldEvents::of(field, QAccessible::TextCaretMoved).empty());
    QTest::keyClick(field, Qt::Key_Home, Qt::ShiftModifier);
    QApplication::processEvents();
    EXPECT_FALSE(ToldEvents::of(field, QAccessible::TextSelectionChanged).empty());
    ASSERT_EQ(field->selectedText(), "B");

    ToldEvents::all().clear();
    QTest::keyClick(field, Qt::Key_Tab);
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), after);
    EXPECT_FALSE(ToldEvents::of(after, QAccessible::Focus).empty());
    EXPECT_TRUE(newsBeforeFocus(field, nullptr).empty()) << "news of the field left";
  }
}

// The hold behind it: a field's caret and selection news wait for the focus named, and pass once
// that focus is told, or once control is back in the event loop when none is.
TEST(FieldsHeard, CaretNewsHeldForAFocusPassOnceItIsToldOrTheTurnEnds) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  ASSERT_TRUE(QTest::qWaitFor([] { return QAccessible::isActive(); })) << "the bridge to screen readers did not start";
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* field = new QLineEdit("abc", &window);
  auto* other = new QPushButton("Add", &window);
  column->addWidget(field);
  column->addWidget(other);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const auto tell = [](QObject* object, QAccessible::Event type) {
    if (type == QAccessible::TextCaretMoved) {
      QAccessibleTextCursorEvent event(object, 1);
      QAccessible::updateAccessibility(&event);
    } else if (type == QAccessible::TextSelectionChanged) {
      QAccessibleTextSelectionEvent event(object, 0, 1);
      QAccessible::updateAccessibility(&event);
    } else {
      QAccessibleEvent event(object, type);
      QAccessible::updateAccessibility(&event);
    }
  };
  const auto news = [field] {
    return ToldEvents::of(field, QAccessible::TextCaretMoved).size() +
           ToldEvents::of(field, QAccessible::TextSelectionChanged).size();
  };

  ToldEvents::all().clear();
  AccessibleFlow::quietUntilFocus(field, field);
  tell(field, QAccessible::TextCaretMoved);
  tell(field, QAccessible::TextSelectionChanged);
  tell(other, QAccessible::Focus);  // another's focus does not end it
  tell(field, QAccessible::TextCaretMoved);
  EXPECT_EQ(news(), 0u);
  tell(field, QAccessible::Focus);
  EXPECT_EQ(ToldEvents::of(field, QAccessible::Focus).size(), 1u);
  tell(field, QAccessible::TextCaretMoved);
  tell(field, QAccessible::TextSelectionChanged);
  EXPECT_EQ(news(), 2u);

  ToldEvents::all().clear();
  AccessibleFlow::quietUntilFocus(field, nullptr);
  tell(field, QAccessible::TextSelectionChanged);
  tell(other, QAccessible::TextCaretMoved);  // only the field is held
  EXPECT_EQ(news(), 0u);
  EXPECT_EQ(ToldEvents::of(other, QAccessible::TextCaretMoved).size(), 1u);
  QApplication::processEvents();
  tell(field, QAccessible::TextSelectionChanged);
  EXPECT_EQ(news(), 1u);
}

}  // namespace
}  // namespace tovik::testing
