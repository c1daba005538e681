#pragma once
// Combo boxes of views that draw themselves again from their model at every refresh: filled again
// only when their items change. A screen reader is told of every list change, queues what it is
// told, and drops what it would say while more than 100 wait; a pane that refilled its pickers at
// each refresh would silence it. (Qt leaves a label's or a button's text alone when it is the
// same; an accessible name or description goes through Announcer::keepName / keepDescription.)
//
// Main thread only.

#include <QString>
#include <QVariant>

#include <vector>

class QComboBox;

namespace tovik::QuietRefresh {

// One entry of a combo box: its text and data, or a separator line.
struct Item {
  QString text;
  QVariant data;
  bool separator = false;
  bool operator==(const Item&) const = default;
};
[[nodiscard]] inline Item separator() { return {{}, {}, true}; }

// Fills `box` with `items` when they differ from what it holds (the current choice, found by
// its data, is kept where it is still there), then shows the item whose data is `current`
// (none shown when no item has it). Emits no signal of the box; screen readers hear only what
// changed.
void setItems(QComboBox* box, const std::vector<Item>& items, const QVariant& current);
// Shows the item at `index` (-1: none) unless it is shown already; emits no signal of the box.
void setCurrent(QComboBox* box, int index);

}  // namespace tovik::QuietRefresh
