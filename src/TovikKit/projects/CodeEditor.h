#pragma once
// CodeEditor: a plain text in a monospaced font with a gutter of line numbers and chosen
// lines tinted green across the whole width; editable or read-only. Used by the review
// window, the change history and the preview of a linked file.
//
// Lines are CodeEditorLayout's rows: a new row only after LF or CR LF. A lone CR, U+0085,
// U+2028 and U+2029 show as visible signs inside their row and come back unchanged in
// `text()`, and each row keeps its own line break (LF or CR LF), so the editor never
// disagrees with the diff about line numbers and never rewrites the file's line endings.
// Shift+Return makes a real new line, and pasted text is laid out the same way.
//
// Main thread only.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QPlainTextEdit>
#include <QTimer>

namespace tovik {

class CodeEditor final : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit CodeEditor(QWidget* parent = nullptr);
  ~CodeEditor() override;

  // The text as the user has it now.
  std::string text() const;
  // Shows `text`; does nothing when it is the text already shown, so an update carrying
  // what the user just typed keeps the cursor and the undo history. A text longer than
  // kEagerText is put in over several turns of the event loop, whole rows of about kSlice
  // characters a turn, read-only until it is whole (`filling`): laying out a megabyte at once
  // held the window.
  void setText(const std::string& text);
  // A long text is still being put in.
  bool filling() const { return m_filling != nullptr; }
  static constexpr int kSlice = 16 * 1024;

  int firstLineNumber() const { return m_firstLineNumber; }
  void setFirstLineNumber(int number);
  // Positions (from 0) of the rows to tint; positions past the last row are ignored.
  const std::set<int>& highlighted() const { return m_highlighted; }
  void setHighlighted(std::set<int> rows);
  // Whether the user may change the text (kept until a long text is whole).
  void setEditable(bool editable);

  // The UTF-16 offset at which each line of the current text begins.
  std::vector<int> lineStarts() const;
  // Brings the first tinted row into view with three rows above it (only when it is row 4
  // or later); done once, on the next turn of the event loop.
  void scrollToFirstTintLater();

  // Gutter geometry, device-independent pixels from the widget's left edge.
  static constexpr int kNumbersEnd = 36;
  static constexpr int kTextStart = 46;

  // Tells at once of typing not told yet (see textEdited). Callers that act on the edited
  // text call it first.
  void flushEdits();
  // A text longer than this many characters is read back only once typing pauses: reading it
  // is a pass over the whole document.
  static constexpr int kEagerText = 64 * 1024;

 signals:
  // The user changed the text; carries the new text. Told at each key for a short text, once
  // typing pauses (or at flushEdits) for a long one.
  void textEdited(const QString& text);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void insertFromMimeData(const QMimeData* source) override;

 private:
  class Gutter;
  friend class Gutter;

  void paintGutter(QPaintEvent* event);
  void insertRows(const std::u16string& text, bool replaceAll);
  // Puts in the next slice of the long text being filled; the next turn takes the rest.
  void fillSlice();
  void updateTints();
  void contentsChangedByUser();

  Gutter* m_gutter;
  QTimer* m_editsLater;
  int m_firstLineNumber = 1;
  std::set<int> m_highlighted;
  std::string m_text;        // the text as last shown or typed
  bool m_hasSigns = false;   // some row holds a sign for a break character
  bool m_settingText = false;
  struct Filling;
  std::unique_ptr<Filling> m_filling;  // a long text being put in, slice by slice
  bool m_editable = true;              // what setEditable asked for
  bool m_scrollWhenFilled = false;     // scrollToFirstTintLater waits for the whole text
};

}  // namespace tovik
