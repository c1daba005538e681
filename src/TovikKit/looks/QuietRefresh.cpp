/*
 * Reads a combo box back into items and compares them with the wanted ones, so that an equal list
 * skips the refill, then selects by data.
 */
#include "TovikKit/looks/QuietRefresh.h"

#include <QComboBox>
#include <QSignalBlocker>

namespace tovik::QuietRefresh {

namespace {

std::vector<Item> itemsOf(const QComboBox* box) {
  std::vector<Item> held;
  for (int i = 0; i < box->count(); ++i) {
    // Qt gives rows made by insertSeparator() this description, so they read back equal to
    // separator().
    const bool line = box->itemData(i, Qt::AccessibleDescriptionRole).toString() == QLatin1String("separator");
    held.push_back(line ? separator() : Item{box->itemText(i), box->itemData(i)});
  }
  return held;
}

}  // namespace

void setItems(QComboBox* box, const std::vector<Item>& items, const QVariant& current) {
  const QSignalBlocker block(box);
  if (itemsOf(box) != items) {
    box->clear();
    for (const Item& item : items) {
      if (item.separator) {
        box->insertSeparator(box->count());
      } else {
        box->addItem(item.text, item.data);
      }
    }
  }
  // findData() gives -1 for missing data, which shows no item.
  setCurrent(box, box->findData(current));
}

void setCurrent(QComboBox* box, int index) {
  if (box->currentIndex() == index) return;
  const QSignalBlocker block(box);
  box->setCurrentIndex(index);
}

}  // namespace tovik::QuietRefresh
