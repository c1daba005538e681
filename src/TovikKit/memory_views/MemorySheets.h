#pragma once
// The memory window's two sheets: the editor of one item's text, and the history of one
// item's earlier versions. Both are window-modal dialogs over the memory window that change
// nothing themselves: the editor works on MemoryWindowState's draft, the history sheet on a
// MemoryHistoryState (whose changes the window writes; the sheet says "Saving…" meanwhile).
//
// Main thread only.

#include <functional>
#include <memory>

#include <QDialog>

#include "TovikKit/looks/Sheet.h"

#include "TovikKit/memory_views/MemoryHistoryState.h"

class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace tovik {

class MemoryWindowState;

class EditorSheet : public Sheet {
  Q_OBJECT

 public:
  // `copyBriefly` puts a private item's words on the clipboard that clears itself; Copy and Cut
  // of a private item go nowhere else.
  EditorSheet(MemoryWindowState& state, std::function<void(const std::string&)> copyBriefly, QWidget* parent);

  QPlainTextEdit* text() const { return m_text; }
  QPushButton* saveButton() const { return m_save; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  MemoryWindowState& m_state;
  const std::function<void(const std::string&)> m_copyBriefly;
  const bool m_private;
  QPlainTextEdit* m_text;
  QPushButton* m_save;
};

class HistorySheet : public Sheet {
  Q_OBJECT

 public:
  // `done` is called by "Done" and when the sheet is closed otherwise.
  HistorySheet(std::unique_ptr<MemoryHistoryState> state, std::function<void()> done, QWidget* parent);

  MemoryHistoryState& state() const { return *m_state; }
  // Draws the rows again from the memory (after its revision moved).
  void redraw();

 private:
  void askClear();

  std::unique_ptr<MemoryHistoryState> m_state;
  std::function<void()> m_done;
  QPushButton* m_clear;
  QWidget* m_saving;
  QWidget* m_content = nullptr;
  QVBoxLayout* m_body;
};

}  // namespace tovik
