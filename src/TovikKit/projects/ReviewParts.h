#pragma once
// Parts that the review and the history panes share: the removed and added count chips,
// and the resizable split of the diff rows above an editor panel (a hint and a CodeEditor)
// that shows only while editing. Main thread only.

#include <QSplitter>
#include <QWidget>

#include "TovikKit/projects/ChangeDiff.h"

namespace tovik {

class CodeEditor;
class CountChip;
class DiffRowsView;

class CountChips final : public QWidget {
  Q_OBJECT

 public:
  explicit CountChips(QWidget* parent = nullptr);
  // "−2" in red and "+3" in green; a chip whose count is 0 is hidden.
  void set(const ChangeCounts& counts);

 private:
  CountChip* m_removed;
  CountChip* m_added;
};

class DiffAndEditor final : public QSplitter {
  Q_OBJECT

 public:
  // `editorMinimum` and `editorIdeal`: heights of the editor panel.
  DiffAndEditor(const QString& hint, const QString& editorName, int editorMinimum, int editorIdeal,
                QWidget* parent = nullptr);

  DiffRowsView* diff() const { return m_diff; }
  CodeEditor* editor() const { return m_editor; }
  void setEditing(bool editing);

 private:
  DiffRowsView* m_diff;
  QWidget* m_panel;
  CodeEditor* m_editor;
};

}  // namespace tovik
