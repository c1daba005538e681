#pragma once
// ChangeHistoryPane: the changes the assistant applied in the chat in front, newest first,
// with the picked one as a whole-file diff; undo of the newest and hand edits of any change
// whose file has no newer change. A view over a ChangeHistory. Main thread only.

#include <memory>

#include <QElapsedTimer>
#include <QWidget>

#include "TovikKit/projects/ChangeHistory.h"

class QLabel;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;

namespace tovik {

class CodeEditor;
class CountChips;
class DiffAndEditor;
class DiffRowsView;
class DiffWorker;

class ChangeHistoryPane final : public QWidget {
  Q_OBJECT

 public:
  // Requires: `edits` is set; `desk` outlives the pane.
  ChangeHistoryPane(std::shared_ptr<EditJournal> edits, ChangeDesk& desk, QWidget* parent = nullptr);

  ChangeHistory& history() { return m_history; }
  // The transcript of the chat in front changed: read the journal again.
  void transcriptChanged();
  // Another chat came in front.
  void chatChanged();

  CodeEditor* editor() const { return m_editor; }
  DiffRowsView* diff() const { return m_diff; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void refresh();
  // Writes the draft apart; the outcome is shown when it is back.
  void save();
  void rebuildList();
  void showDiff(const ShownDiff& shown);

  ChangeHistory m_history;
  ChangeDesk& m_desk;
  QStackedLayout* m_stack;
  QWidget* m_empty;
  QWidget* m_main;
  QVBoxLayout* m_list;
  std::string m_listKey;  // what the shown rows were made from
  QWidget* m_listHolder;
  QLabel* m_status;
  QLabel* m_fileName;
  QLabel* m_label;
  CountChips* m_chips;
  QPushButton* m_edit;
  QPushButton* m_undo;
  // When Undo last undid a change.
  QElapsedTimer m_lastUndo;
  // An undo or a save rewrites the file and the whole journal: apart, in the order asked,
  // holding the journal, so neither the window nor quitting waits for it.
  bool m_undoing = false;
  bool m_saving = false;
  QPushButton* m_cancel;
  QPushButton* m_save;
  QLabel* m_message;
  DiffAndEditor* m_split;
  DiffRowsView* m_diff;
  CodeEditor* m_editor;
  DiffWorker* m_worker;
};

}  // namespace tovik
