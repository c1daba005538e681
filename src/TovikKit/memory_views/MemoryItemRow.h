#pragma once
// MemoryItemRow: one kept item in the memory window's list: its symbol, its text folded when
// long, its files as preview chips, the button to its earlier versions, its badges and the
// actions menu. Built from what MemoryWindowState says of the item; every action goes back
// to the state. Rebuilt, never updated, when the list redraws.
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

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string m_id;
  QToolButton* m_actions = nullptr;
};

}  // namespace tovik
