#pragma once
// DiffRowsView: the scrolling, numbered rows of a line diff (at most 1500 of them, the rest
// summed up in one line), and CountChip, the small coloured label of a count. Both hold no
// state beyond what they show. Main thread only.

#include <vector>

#include <QScrollArea>
#include <QWidget>

#include "TovikKit/projects/ChangeDiff.h"

namespace tovik {

class DiffRowsView final : public QScrollArea {
  Q_OBJECT

 public:
  static constexpr int kMostRows = 1500;

  explicit DiffRowsView(QWidget* parent = nullptr);
  void setRows(std::vector<DiffRow> rows);
  const std::vector<DiffRow>& rows() const { return m_rows; }
  // The line under the rows ("500 more lines not shown."), empty when all rows show.
  QString moreLine() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  class Canvas;
  std::vector<DiffRow> m_rows;
  Canvas* m_canvas;
};

class CountChip final : public QWidget {
  Q_OBJECT

 public:
  CountChip(const QString& text, const QColor& colour, QWidget* parent = nullptr);
  void set(const QString& text, const QColor& colour);
  QString text() const { return m_text; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QFont chipFont() const;
  QString m_text;
  QColor m_colour;
};

}  // namespace tovik
