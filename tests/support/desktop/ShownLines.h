#pragma once
// The lines of a text box's text as the box laid them out, and how many of them show whole in
// it. Header only; link Qt Widgets.

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

namespace tovik::test {

struct ShownLines {
  int laidOut = 0;
  int shown = 0;
};

inline ShownLines shownLines(const QPlainTextEdit& box) {
  ShownLines lines;
  for (QTextBlock block = box.document()->begin(); block.isValid(); block = block.next()) {
    for (int i = 0; i < block.layout()->lineCount(); ++i) {
      ++lines.laidOut;
      QTextCursor start(block);
      start.setPosition(block.position() + block.layout()->lineAt(i).textStart());
      const QRect line = box.cursorRect(start);
      if (line.top() >= 0 && line.bottom() <= box.viewport()->height()) ++lines.shown;
    }
  }
  return lines;
}

}  // namespace tovik::test
