#pragma once
// Setters for views that draw themselves again from their model at every refresh: each changes
// its control only when what it shows differs. A screen reader is told of every name, text and
// list change (Qt tells some even when the value is the same), queues them, and drops what it
// would say while more than 100 wait; a pane that set all of its controls again at each refresh
// would silence it. Names and descriptions: Announcer::keepName and keepDescription.
//
// Main thread only.

#include <QString>
#include <QVariant>

#include <vector>

class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QWidget;

namespace tovik::QuietRefresh {

void setText(QLabel* label, const QString& text);
void setText(QAbstractButton* button, const QString& text);
void setToolTip(QWidget* widget, const QString& tip);
void setPlaceholder(QLineEdit* field, const QString& text);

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
