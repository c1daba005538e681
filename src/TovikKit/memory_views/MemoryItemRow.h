#pragma once
// MemoryItemRow: one kept item in the memory window's list: its symbol, its text folded when
// long, its files as preview chips, the button to its earlier versions, its badges and the
// actions menu. Built from what MemoryWindowState says of the item; every action goes back
// to the state. Rebuilt, never updated, when the list redraws.
//
// For the keyboard and screen readers the row is an item of the list: it takes the focus,
// read by its words, and is marked while it has it; Up and Down ask for the row beside it,
// Return (or the menu key) opens its actions.
//
// Main thread only.

#include <QFrame>

#include "TovikKit/chat/ShownFile.h"
#include "TovikKit/memory_views/MemoryWindowState.h"

class QToolButton;

namespace tovik {

class MemoryItemRow : public QFrame {
  Q_OBJECT

 public:
  // `copy`: asks for the readable copies of kept files, shown as chips once they land; none shows
  // no chips. Menu actions and copies that land run on the event loop with `owner` (which
  // outlives the state) as their context.
  MemoryItemRow(MemoryWindowState& state, const MemoryItem& item, const ShownFile::KeptCopy& copy, QObject* owner,
                QWidget* parent = nullptr);

  const std::string& itemID() const { return m_id; }
  QToolButton* actions() const { return m_actions; }

  // Makes `list` (the widget the rows sit in) the list screen readers hear them in.
  static void describeList(QWidget* list);

 signals:
  // Up or Down was pressed on the row: -1 for the row above, 1 for the one below.
  void stepped(int by);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void openActions();

  std::string m_id;
  QToolButton* m_actions = nullptr;
};

}  // namespace tovik
