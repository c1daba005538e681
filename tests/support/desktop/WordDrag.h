#pragma once
// A word dragged with the mouse within a text box, as a user moves it (or, holding Ctrl at the
// release, copies it). Header only; link Qt Widgets and Qt Test.

#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextCursor>
#include <QTimer>

namespace tovik::test {

// Puts "one two " in `box`, selects "one" and drags it past the end. Gives what the box should
// hold once the drop is done.
inline QString dragFirstWordToTheEnd(QPlainTextEdit& box, bool copy) {
  QWidget* area = box.viewport();
  // A press soon after the last release would be a double click.
  QTest::qWait(QApplication::doubleClickInterval() + 100);
  box.setPlainText(QStringLiteral("one two "));
  QTextCursor one(box.document());
  one.movePosition(QTextCursor::NextWord, QTextCursor::KeepAnchor);
  box.setTextCursor(one);
  const QPoint grab = box.cursorRect(QTextCursor(box.document())).center() + QPoint(4, 0);
  QTextCursor end(box.document());
  end.movePosition(QTextCursor::End);
  const QPoint onto = box.cursorRect(end).center() + QPoint(6, 0);
  const Qt::KeyboardModifiers keys = copy ? Qt::ControlModifier : Qt::NoModifier;
  // The drag runs its own loop inside the move that starts it; the pointer's path goes on from
  // there, Ctrl held once the drag is on its way, as a user holds it to copy.
  QTimer::singleShot(300, area, [area, onto, keys] {
    QTest::mouseMove(area, onto - QPoint(4, 0));
    QTimer::singleShot(300, area, [area, onto, keys] {
      QTest::mouseMove(area, onto);
      QTest::mouseRelease(area, Qt::LeftButton, keys, onto);
    });
  });
  QTest::mousePress(area, Qt::LeftButton, {}, grab);
  QTest::mouseMove(area, grab + QPoint(30, 0));
  return copy ? QStringLiteral("one two one ") : QStringLiteral("two one ");
}

}  // namespace tovik::test
