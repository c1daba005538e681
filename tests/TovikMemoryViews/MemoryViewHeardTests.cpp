// What screen readers are told of the memory window's list, with the bridge to them on.

#include <QAccessible>
#include <QLineEdit>

#include "MemoryDesktopFixture.h"
#include "ScreenReaderEvents.h"

namespace tovik::testing {
namespace {

// Each kept item is an item of a list, read by its words and told to the reader when the
// keyboard lands on it; its actions button says which note it acts on.
TEST_F(MemoryDesktopTest, TheKeptItemsAreHeardAsAListWithTheirWords) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  startWithMemory();
  const MemoryItem locker = keep("The gym locker is number 42.", 2);
  const MemoryItem door = keep("The door code is 1111.", 1);
  MemoryView& w = openWindow();
  ASSERT_NE(rowOf(door.id), nullptr);
  auto* search = findNamed<QLineEdit>(&w, "Search this memory");
  ASSERT_NE(search, nullptr);
  search->setFocus();
  settle();
  ToldEvents::all().clear();
  QTest::keyClick(search, Qt::Key_Tab);
  settle();
  MemoryItemRow* first = rowOf(door.id);
  ASSERT_EQ(QApplication::focusWidget(), first);
  EXPECT_FALSE(ToldEvents::of(first, QAccessible::Focus).empty());

  QAccessibleInterface* item = QAccessible::queryAccessibleInterface(first);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->role(), QAccessible::ListItem);
  EXPECT_EQ(item->text(QAccessible::Name), "The door code is 1111.");
  EXPECT_TRUE(item->state().focusable);
  EXPECT_TRUE(item->state().focused);
  ASSERT_NE(item->parent(), nullptr);
  EXPECT_EQ(item->parent()->role(), QAccessible::List);
  EXPECT_EQ(item->parent()->text(QAccessible::Name), "Kept items");
  for (const MemoryItem& note : {door, locker}) {
    QAccessibleInterface* actions = QAccessible::queryAccessibleInterface(rowOf(note.id)->actions());
    ASSERT_NE(actions, nullptr);
    EXPECT_EQ(actions->text(QAccessible::Name), QString::fromStdString("Actions for \u201C" + note.text + "\u201D"));
    EXPECT_EQ(actions->text(QAccessible::Description), "Actions for this item");
  }

  QTest::keyClick(first, Qt::Key_Down);
  settle();
  MemoryItemRow* second = rowOf(locker.id);
  ASSERT_EQ(QApplication::focusWidget(), second);
  EXPECT_FALSE(ToldEvents::of(second, QAccessible::Focus).empty());
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(second)->state().focused);
}

}  // namespace
}  // namespace tovik::testing
