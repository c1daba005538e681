/*
 * Puts a text into a QPlainTextEdit row by row and reads it back, keeping what the shown
 * characters cannot tell as format properties: the kind of break on the block, the hidden
 * character on its sign. A short text goes in at once through insertRows; a long one is cut into
 * rows and fed in by fillSlice over several event loop turns. Typing comes back through
 * textChanged, at once or after a pause, to contentsChangedByUser, which compares it with m_text
 * and emits textEdited. m_settingText has to be set while setText or fillSlice changes the
 * document, or that change would be taken for typing.
 */
#include "TovikKit/projects/CodeEditor.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>

#include "TovikKit/projects/CodeEditorLayout.h"
#include "TovikKit/projects/ReviewColours.h"

namespace tovik {

namespace {

// Block format: the row's break is CR LF. Char format: the character a sign stands for.
constexpr int kCRLFProperty = QTextFormat::UserProperty + 1;
constexpr int kSignProperty = QTextFormat::UserProperty + 2;

// A QChar is one UTF-16 unit, so the buffer can be read as it is; passing the size keeps a U+0000
// in the text from ending it early.
QString toQString(const std::u16string& text) {
  return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

std::u16string toU16(const QString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}

std::u16string toU16(const std::string& text) { return toU16(QString::fromStdString(text)); }

}  // namespace

// Exists only while a long text goes in. The rows own their text, so they outlive the UTF-16
// string that setText cut them from.
struct CodeEditor::Filling {
  std::vector<CodeEditorLayout::Row> rows;
  size_t next = 0;  // the first row not yet put in
};

// A child widget that hands its painting back to the editor, because the block geometry it needs
// (firstVisibleBlock, contentOffset) is protected in QPlainTextEdit.
class CodeEditor::Gutter final : public QWidget {
 public:
  explicit Gutter(CodeEditor* editor) : QWidget(editor), m_editor(editor) {}

 protected:
  void paintEvent(QPaintEvent* event) override { m_editor->paintGutter(event); }

 private:
  CodeEditor* m_editor;
};

CodeEditor::CodeEditor(QWidget* parent) : QPlainTextEdit(parent), m_gutter(new Gutter(this)) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(12);
  setFont(font);
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setTabChangesFocus(false);
  setUndoRedoEnabled(true);
  setFrameShape(QFrame::NoFrame);
  document()->setDocumentMargin(6);
  // The viewport starts 40 pixels in and the document margin of 6 brings the text to kTextStart
  // (46). The 6 here, the margin and the 6 in resizeEvent must change together.
  setViewportMargins(kTextStart - 6, 0, 0, 0);
  setAccessibleName("Code editor");

  connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect& rect, int dy) {
    // A scroll moves the gutter's pixels by the same distance, so only the strip it uncovers is
    // painted again.
    if (dy != 0) {
      m_gutter->scroll(0, dy);
    } else {
      m_gutter->update(0, rect.y(), m_gutter->width(), rect.height());
    }
  });
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { updateTints(); });
  m_editsLater = new QTimer(this);
  m_editsLater->setSingleShot(true);
  m_editsLater->setInterval(150);
  connect(m_editsLater, &QTimer::timeout, this, [this] { contentsChangedByUser(); });
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    if (m_settingText) return;
    if (document()->characterCount() > kEagerText) {
      // Each key restarts the single-shot timer, so the text is read 150 ms after the last key.
      m_editsLater->start();
      return;
    }
    contentsChangedByUser();
  });
  // Typing next to a sign must not make the typed letters signs too.
  connect(this, &QPlainTextEdit::cursorPositionChanged, this, [this] {
    if (currentCharFormat().hasProperty(kSignProperty)) setCurrentCharFormat(QTextCharFormat());
  });
}

std::string CodeEditor::text() const {
  // Until the fill ends the document holds only the first rows, while m_text is already whole.
  if (m_filling) return m_text;
  std::u16string out;
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    QString line = block.text();
    if (m_hasSigns) {
      for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.isValid() || !fragment.charFormat().hasProperty(kSignProperty)) continue;
        const char16_t stands = static_cast<char16_t>(fragment.charFormat().intProperty(kSignProperty));
        const int from = fragment.position() - block.position();
        // Neighbouring signs of the same character share one fragment, so every position in it is
        // looked at.
        for (int i = from; i < from + fragment.length() && i < line.size(); ++i) {
          // A letter that took on a sign's format stays as typed: only the very sign that belongs
          // to the character is turned back.
          if (CodeEditorLayout::signFor(stands) == static_cast<char16_t>(line[i].unicode())) line[i] = QChar(stands);
        }
      }
    }
    out += toU16(line);
    if (block.next().isValid()) out += block.blockFormat().boolProperty(kCRLFProperty) ? u"\r\n" : u"\n";
  }
  return QString::fromUtf16(out.data(), static_cast<qsizetype>(out.size())).toStdString();
}

// Defined here, where Filling is a complete type, because the unique_ptr must be able to delete
// it.
CodeEditor::~CodeEditor() = default;

void CodeEditor::setText(const std::string& text) {
  if (text == m_text) return;
  m_editsLater->stop();
  m_text = text;
  std::u16string units = toU16(text);
  // Measured in UTF-16 units, not bytes: 40,000 letters of two bytes each are 80,000 bytes but
  // 40,000 units, below the 65,536 of kEagerText, so they go in at once.
  if (units.size() <= static_cast<size_t>(kEagerText)) {
    if (m_filling) {
      m_filling.reset();
      setReadOnly(!m_editable);
    }
    m_settingText = true;
    insertRows(units, true);
    m_settingText = false;
    updateTints();
    return;
  }
  // Set before the document is emptied, so that from here on text() answers from m_text.
  m_filling = std::make_unique<Filling>();
  m_filling->rows = CodeEditorLayout::rows(units);
  setReadOnly(true);
  m_settingText = true;
  // Turning undo off drops the old history and keeps the slices out of the new one; fillSlice
  // turns it on again after the last row, so undo cannot take the loaded text apart.
  document()->setUndoRedoEnabled(false);
  clear();
  m_settingText = false;
  fillSlice();
}

// Appends some rows at the end of the document, then queues itself with a zero timer, so that
// input and painting get their turn in between.
void CodeEditor::fillSlice() {
  // A turn queued before setText put in a short text finds nothing left to do.
  if (!m_filling) return;
  Filling& fill = *m_filling;
  m_settingText = true;
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  cursor.beginEditBlock();
  QTextCharFormat plain;
  // Whole rows: Qt lays a row out again at each piece put into it, so a row is never split.
  int budget = kSlice;
  // The budget is checked between rows, not within one. Rows of 99 characters cost 100 each, so
  // 164 of them go in per turn; a single row longer than kSlice goes in whole.
  while (budget > 0 && fill.next < fill.rows.size()) {
    const CodeEditorLayout::Row& row = fill.rows[fill.next];
    // The emptied document already has one block, and that takes the first row.
    if (fill.next > 0) cursor.insertBlock();
    QTextBlockFormat format = cursor.blockFormat();
    format.setProperty(kCRLFProperty, row.end == CodeEditorLayout::Row::End::crlf);
    cursor.setBlockFormat(format);
    const QString line = toQString(row.text);
    int from = 0;
    for (const int at : row.signs) {
      if (at > from) cursor.insertText(line.mid(from, at - from), plain);
      QTextCharFormat sign;
      // characterFor has an answer here, since rows() lists in `signs` only positions where it
      // wrote a sign itself.
      sign.setProperty(kSignProperty, static_cast<int>(*CodeEditorLayout::characterFor(row.text[at])));
      sign.setForeground(ReviewColours::secondary(this));
      cursor.insertText(line.mid(at, 1), sign);
      from = at + 1;
      m_hasSigns = true;
    }
    if (from < line.size()) cursor.insertText(line.mid(from), plain);
    budget -= static_cast<int>(line.size()) + 1;
    ++fill.next;
  }
  cursor.endEditBlock();
  m_settingText = false;
  if (fill.next < fill.rows.size()) {
    QTimer::singleShot(0, this, [this] { fillSlice(); });
    return;
  }
  // Must come before the scroll below: scrollToFirstTintLater only puts the wish off again while
  // m_filling is set.
  m_filling.reset();
  document()->setUndoRedoEnabled(true);
  setTextCursor(QTextCursor(document()));
  setReadOnly(!m_editable);
  updateTints();
  if (m_scrollWhenFilled) {
    m_scrollWhenFilled = false;
    scrollToFirstTintLater();
  }
}

// Lays the text out at the cursor in place of the selection or, with replaceAll, of the whole
// document. The edit block makes it one undo step.
void CodeEditor::insertRows(const std::u16string& text, bool replaceAll) {
  const std::vector<CodeEditorLayout::Row> rows = CodeEditorLayout::rows(text);
  QTextCursor cursor = textCursor();
  cursor.beginEditBlock();
  if (replaceAll) {
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    cursor.setBlockFormat(QTextBlockFormat());
  } else {
    cursor.removeSelectedText();
  }
  QTextCharFormat plain;
  for (size_t r = 0; r < rows.size(); ++r) {
    const CodeEditorLayout::Row& row = rows[r];
    if (r > 0) cursor.insertBlock();
    // The last pasted row has no break of its own, so a paste without a line break leaves the
    // break of the row it lands in alone.
    if (replaceAll || r + 1 < rows.size()) {
      QTextBlockFormat format = cursor.blockFormat();
      format.setProperty(kCRLFProperty, row.end == CodeEditorLayout::Row::End::crlf);
      cursor.setBlockFormat(format);
    }
    const QString line = toQString(row.text);
    int from = 0;
    // Plain runs and single signs alternate. For a, CR, b the row has signs {1}: a goes in plain,
    // the sign goes in with its property, `from` becomes 2, and b goes in plain.
    for (const int at : row.signs) {
      if (at > from) cursor.insertText(line.mid(from, at - from), plain);
      QTextCharFormat sign;
      sign.setProperty(kSignProperty, static_cast<int>(*CodeEditorLayout::characterFor(row.text[at])));
      sign.setForeground(ReviewColours::secondary(this));
      cursor.insertText(line.mid(at, 1), sign);
      from = at + 1;
      m_hasSigns = true;
    }
    if (from < line.size()) cursor.insertText(line.mid(from), plain);
  }
  cursor.endEditBlock();
  if (replaceAll) {
    QTextCursor start(document());
    setTextCursor(start);
  } else {
    setTextCursor(cursor);
  }
}

void CodeEditor::setFirstLineNumber(int number) {
  if (number == m_firstLineNumber) return;
  m_firstLineNumber = number;
  m_gutter->update();
}

void CodeEditor::setHighlighted(std::set<int> rows) {
  if (rows == m_highlighted) return;
  m_highlighted = std::move(rows);
  updateTints();
}

void CodeEditor::setEditable(bool editable) {
  m_editable = editable;
  if (!m_filling) setReadOnly(!editable);
}

// Counts in m_text, so typing in a long text is included only after the pause or flushEdits.
std::vector<int> CodeEditor::lineStarts() const { return CodeEditorLayout::lineStarts(toU16(m_text)); }

void CodeEditor::scrollToFirstTintLater() {
  if (m_filling) {
    m_scrollWhenFilled = true;
    return;
  }
  if (m_highlighted.empty()) return;
  const int first = *m_highlighted.begin();
  if (first < 4) return;
  QTimer::singleShot(0, this, [this, first] {
    // The text may have become shorter since the call was queued.
    if (first >= document()->blockCount()) return;
    // Without wrapping, the scroll bar counts rows.
    QScrollBar* bar = verticalScrollBar();
    // Row 10 gives 7, so rows 7, 8 and 9 stand above it. `first` is at least 4 here, so this is at
    // least 1.
    const int top = first - 3;
    const int visible = std::max(1, viewport()->height() / std::max(1, fontMetrics().lineSpacing()));
    // The tinted row out of view: show it with three rows above it.
    if (first < bar->value() || first >= bar->value() + visible) bar->setValue(top);
  });
}

void CodeEditor::updateTints() {
  // Only the rows in view, and a screen either side, carry their tint: a selection for each
  // tinted row of a long proposal took half a second to set. Scrolling tints the rows it brings.
  QList<QTextEdit::ExtraSelection> selections;
  QColor tint = ReviewColours::added(this);
  tint.setAlphaF(0.18);
  const QTextBlock top = firstVisibleBlock();
  const int first = top.isValid() ? top.blockNumber() : 0;
  const int screen = std::max(1, viewport()->height() / std::max(1, fontMetrics().lineSpacing()));
  // With row 100 first in view and 40 rows to a screen, rows 60 to 180 are tinted. The set is
  // ordered, so the loop does not visit the others.
  const auto end = m_highlighted.upper_bound(first + 2 * screen);
  for (auto it = m_highlighted.lower_bound(std::max(0, first - screen)); it != end; ++it) {
    const int row = *it;
    const QTextBlock block = document()->findBlockByNumber(row);
    if (!block.isValid() || row < 0) continue;
    QTextEdit::ExtraSelection selection;
    selection.format.setBackground(tint);
    selection.format.setProperty(QTextFormat::FullWidthSelection, true);
    selection.cursor = QTextCursor(block);
    selections.append(selection);
  }
  setExtraSelections(selections);
  m_gutter->update();
}

void CodeEditor::contentsChangedByUser() {
  if (m_settingText || m_filling) return;
  std::string now = text();
  // Nothing is told when the text reads back the same, for instance when typing was undone before
  // the pause ended.
  if (now == m_text) return;
  // Stored before the signal, so a listener that hands the same text back to setText meets its
  // early return.
  m_text = std::move(now);
  updateTints();
  emit textEdited(QString::fromStdString(m_text));
}

void CodeEditor::flushEdits() {
  if (!m_editsLater->isActive()) return;
  m_editsLater->stop();
  contentsChangedByUser();
}

void CodeEditor::focusOutEvent(QFocusEvent* event) {
  flushEdits();
  QPlainTextEdit::focusOutEvent(event);
}

void CodeEditor::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  updateTints();
  const QRect area = contentsRect();
  m_gutter->setGeometry(area.left(), area.top(), kTextStart - 6, area.height());
}

void CodeEditor::keyPressEvent(QKeyEvent* event) {
  // A soft line break would show a new row the file does not have.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      (event->modifiers() & Qt::ShiftModifier) && !isReadOnly()) {
    // insertBlock carries the block format over, so both halves of a CR LF row keep CR LF.
    textCursor().insertBlock();
    ensureCursorVisible();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

void CodeEditor::insertFromMimeData(const QMimeData* source) {
  if (isReadOnly() || !source || !source->hasText()) return;
  insertRows(toU16(source->text()), false);
  ensureCursorVisible();
}

// Walks down from the first visible block and stops below the area to repaint. Block positions can
// be used as they are because the gutter and the viewport have the same top.
void CodeEditor::paintGutter(QPaintEvent* event) {
  QPainter painter(m_gutter);
  const QColor base = palette().color(QPalette::Base);
  painter.fillRect(event->rect(), base);
  QFont numbers = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  numbers.setPixelSize(11);
  painter.setFont(numbers);
  QColor tint = ReviewColours::added(this);
  tint.setAlphaF(0.18);

  QTextBlock block = firstVisibleBlock();
  const QPointF offset = contentOffset();
  while (block.isValid()) {
    const QRectF bounds = blockBoundingGeometry(block).translated(offset);
    if (bounds.top() > event->rect().bottom()) break;
    if (bounds.bottom() >= event->rect().top() && block.isVisible()) {
      const int row = block.blockNumber();
      const QRect band(0, static_cast<int>(bounds.top()), m_gutter->width(), static_cast<int>(bounds.height()));
      const bool tinted = m_highlighted.contains(row);
      if (tinted) painter.fillRect(band, tint);
      // The number's colour is asked for against the ground it lies on, which for a tinted row is
      // the tint over the base.
      painter.setPen(ReviewColours::tertiary(this, tinted ? ReviewColours::over(tint, base) : base));
      painter.drawText(QRect(0, band.top(), kNumbersEnd, band.height()), Qt::AlignRight | Qt::AlignVCenter,
                       QString::number(m_firstLineNumber + row));
    }
    block = block.next();
  }
}

}  // namespace tovik
