#pragma once
// LongTextWindow: a window that shows a long text from outside whole, as plain text, for
// reading and copying: the whole of an approval card's values or of a long reply. It shows the
// text as every outside text is shown, its controls and bidirectional overrides as visible signs
// (text::visibleControls), whoever opens it. However long the text or its
// lines, what the window lays out at a time stays small: the text is held in short lines, and
// only those in view are laid out; the text goes in a part at a time, each turn of the event
// loop, so a window of megabytes opens at once and fills as it shows. "Copy All" copies the
// text exactly as it came.
// Main thread only.

#include <QDialog>
#include <QString>
#include <QStringView>

class QPlainTextEdit;

namespace tovik {

class LongTextWindow final : public QDialog {
  Q_OBJECT

 public:
  // A line of the shown text holds at most this many characters: a longer one goes on in the
  // next, so no single layout grows with the text.
  static constexpr int kLineCharacters = 1000;
  // What goes into the view in one turn of the event loop.
  static constexpr int kPartCharacters = 64 * 1024;

  LongTextWindow(const QString& title, QString text, QWidget* parent = nullptr);

  // The text as it came, which "Copy All" copies.
  const QString& text() const { return m_text; }
  QPlainTextEdit* view() const { return m_view; }
  // Whether the whole text is in the view.
  bool filled() const { return m_filled >= m_lines.size(); }

  // `text` in lines of at most kLineCharacters, a longer line broken where it could wrap
  // (between words, else between whole characters); its own line breaks kept.
  static QString inShortLines(const QString& text);

 private:
  // Where in `window` (the next characters of a line too long to show whole) the line ends:
  // at most kLineCharacters in.
  static qsizetype breakWithin(QStringView window);
  void fillPart();

  const QString m_text;
  const QString m_lines;  // m_text as shown, in short lines
  qsizetype m_filled = 0;
  QPlainTextEdit* m_view = nullptr;
};

}  // namespace tovik
