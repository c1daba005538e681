#pragma once
// DiffRowsView: the scrolling, numbered rows of a line diff (at most 1500 of them, the rest
// summed up in one line), and CountChip, the small coloured label of a count. Both hold no
// state beyond what they show. The rows are items of a list: they can be selected and
// copied, and a screen reader reads each with its sign and text. Main thread only.

#include <vector>

#include <QListView>
#include <QWidget>

#include "TovikKit/projects/ChangeDiff.h"

namespace tovik {

class DiffRowsView final : public QListView {
  Q_OBJECT

 public:
  static constexpr int kMostRows = 1500;

  explicit DiffRowsView(QWidget* parent = nullptr);
  // `shortest` false puts the sentence that the rows are not the shortest script above them.
  void setRows(std::vector<DiffRow> rows, bool shortest = true);
  const std::vector<DiffRow>& rows() const { return m_rows; }
  // The line under the rows ("500 more lines not shown."), empty when all rows show.
  QString moreLine() const;
  // The text of the selected rows, one line each, as Copy puts it on the clipboard.
  QString selectedText() const;
  // What a screen reader hears of a row: its sign (for a removed or added line) and its text.
  static QString spoken(const DiffRow& row);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  class Model;
  class Painter;
  std::vector<DiffRow> m_rows;
  bool m_shortest = true;
  Model* m_model;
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
