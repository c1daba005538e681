// What screen readers are told of the memory window's list, with the bridge to them on.

#include <QAccessible>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>

#include "MemoryDesktopFixture.h"
#include "ScreenReaderEvents.h"
#include "TovikKit/memory_views/MemorySheets.h"

namespace tovik::testing {
namespace {

// Each kept item is an item of a list, read by its words and told to the reader when the
// keyboard lands on it, and again when its actions menu closes; its actions button says which
// note it acts on.
TEST_F(MemoryDesktopTest, TheKeptItemsAreHeardAsAListWithTheirWords) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  startWithMemory();
  const MemoryItem locker = keep("The gym locker is number 42.", 2);
  const MemoryItem door = keep("The door code is 1111.", 1);
  MemoryView& w = openWindow();
  ASSERT_NE(rowOf(door.id), nullptr);
  auto* search = findNamed<QLineEdit>(&w, "Search this memory");
  ASSERT_NE(search, nullptr);
  // Reached with Tab the first time, the search field is told as focused with no caret news
  // before it (Orca takes such news for the focus and says nothing).
  search->previousInFocusChain()->setFocus();
  settle();
  ToldEvents::all().clear();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  settle();
  ASSERT_EQ(QApplication::focusWidget(), search);
  EXPECT_FALSE(ToldEvents::of(search, QAccessible::Focus).empty());
  EXPECT_TRUE(ToldEvents::of(search, QAccessible::TextCaretMoved).empty());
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

  // Back from its actions menu (Return, then Escape), the reader hears the row again.
  bool opened = false;
  QTimer::singleShot(200, [&] {
    QWidget* popup = QApplication::activePopupWidget();
    opened = popup == second->actions()->menu();
    ToldEvents::all().clear();
    if (popup) QTest::keyClick(popup, Qt::Key_Escape);
  });
  QTest::keyClick(second, Qt::Key_Return);
  settle();
  EXPECT_TRUE(opened);
  ASSERT_EQ(QApplication::focusWidget(), second);
  EXPECT_FALSE(ToldEvents::of(second, QAccessible::Focus).empty());
}

// Qt's "frame" is taken by screen readers for a window of its own, and the controls inside it
// go unheard: nothing in the window or its History sheet that holds a control is one.
TEST_F(MemoryDesktopTest, NoPartThatHoldsControlsIsHeardAsAFrame) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  startWithMemory();
  MemoryItem note = keep("The green teapot is in the top cupboard", 30);
  note.text = "The green teapot is on the shelf";
  ASSERT_TRUE(session->memories()->update(note, std::chrono::time_point_cast<std::chrono::microseconds>(clock)));
  MemoryView& w = openWindow();
  ASSERT_NE(rowOf(note.id), nullptr);
  click(&w, "History \u00B7 1 earlier version");
  ASSERT_TRUE(w.history());
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.history()->state().loaded(); }, 20000));
  settle();
  // Popups (a combo box's list) are windows of their own, and rightly frames.
  const auto framesHoldingControls = [](QWidget* root) {
    QStringList found;
    for (QWidget* part : root->findChildren<QWidget*>()) {
      QAccessibleInterface* heard = QAccessible::queryAccessibleInterface(part);
      if (!heard || heard->role() != QAccessible::Border || part->isWindow()) continue;
      for (QWidget* inside : part->findChildren<QWidget*>()) {
        if (inside->focusPolicy() & Qt::TabFocus) {
          found << QString("%1 %2").arg(part->metaObject()->className(), part->accessibleName());
          break;
        }
      }
    }
    return found.join(", ").toStdString();
  };
  EXPECT_EQ(framesHoldingControls(&w), "");
  EXPECT_EQ(framesHoldingControls(w.history()), "");
  int versions = 0;
  for (QWidget* part : w.history()->findChildren<QWidget*>()) {
    if (part->accessibleName() != "Earlier version") continue;
    ++versions;
    EXPECT_EQ(QAccessible::queryAccessibleInterface(part)->role(), QAccessible::Grouping);
  }
  EXPECT_EQ(versions, 1);
  w.history()->reject();
  settle();
}

}  // namespace
}  // namespace tovik::testing
