#pragma once
// The activity strip above the composer: one line per recent tool call (the panel model
// picks the last four, oldest first): its state symbol, the tool's name in bold monospaced
// caption, the arguments as compact JSON cut in the middle, and "→ " with the tool's text
// when it has one. Hidden when there are no rows.
//
// Main thread only.

#include <QWidget>
#include <vector>

#include "TovikKit/chat/ChatPanelModel.h"

class QVBoxLayout;

namespace tovik {

// The state symbol of a tool call: "?" in orange while it waits for approval, a turning
// mark while it runs, a green tick once it succeeded, a red cross when it failed.
class ActivityStripIcon : public QWidget {
  Q_OBJECT

 public:
  explicit ActivityStripIcon(ToolStatus status, QWidget* parent = nullptr);
  ToolStatus status() const { return m_status; }
  QSize sizeHint() const override { return QSize(14, 14); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const ToolStatus m_status;
  int m_turn = 0;
};

class ActivityStrip : public QWidget {
  Q_OBJECT

 public:
  explicit ActivityStrip(QWidget* parent = nullptr);
  void show(const std::vector<ChatPanelModel::ActivityRow>& rows);
  // The lines shown, as "<name> <arguments>[ → <text>]".
  QStringList lines() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* m_column;
  std::vector<ChatPanelModel::ActivityRow> m_rows;
  QStringList m_lines;
};

}  // namespace tovik
