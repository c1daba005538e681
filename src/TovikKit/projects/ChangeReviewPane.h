#pragma once
// ChangeReviewPane: the review of one waiting change in the Changes window: header with the
// file and the counts, the numbered diff, the editor for the new lines, and the footer with
// Apply, Reject and the reason for the assistant. A view over a ChangeReview; the window
// makes a new pane for each new waiting change. Main thread only.

#include <functional>

#include <QWidget>

#include "TovikKit/projects/ChangeReview.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace tovik {

class CodeEditor;
class CountChips;
class DiffAndEditor;
class DiffRowsView;
class DiffWorker;

class ChangeReviewPane final : public QWidget {
  Q_OBJECT

 public:
  // Requires: `desk` outlives the pane.
  ChangeReviewPane(EditPreview preview, bool startEditing, ChangeDesk& desk, QWidget* parent = nullptr);

  const ChangeReview& review() const { return m_review; }
  // Whether a large diff is still being computed.
  bool diffPending() const;
  CodeEditor* editor() const { return m_editor; }
  DiffRowsView* diff() const { return m_diff; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void refresh();
  void showDiff(const ShownDiff& shown);

  ChangeReview m_review;
  DiffWorker* m_worker = nullptr;
  ChangeDesk& m_desk;
  QLabel* m_headline;
  CountChips* m_chips;
  DiffRowsView* m_diff;
  CodeEditor* m_editor;
  DiffAndEditor* m_split;
  QPushButton* m_editButton;
  QPushButton* m_undoButton;
  QLabel* m_changedNote;
  QLineEdit* m_reason;
  QPushButton* m_reject;
  QPushButton* m_apply;
};

}  // namespace tovik
