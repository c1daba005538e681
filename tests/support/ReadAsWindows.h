#pragma once
// The accessible tree of a window as a screen reader walks it, and the focusable controls in it
// that sit inside a widget that is not a window but reads as one (Qt's Border, Window, Dialog
// or AlertMessage: AT-SPI's frame, window, dialog and alert). Orca takes such an ancestor for a
// top-level window that is not the active one and says nothing when the keyboard lands there.
#include <string>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QWidget>

namespace tovik::test {

inline bool readAsWindow(QAccessibleInterface* node) {
  switch (node->role()) {
    case QAccessible::Border:
    case QAccessible::Window:
    case QAccessible::Dialog:
    case QAccessible::AlertMessage:
      break;
    default:
      return false;
  }
  auto* widget = qobject_cast<QWidget*>(node->object());
  return widget && !widget->isWindow();
}

namespace detail {
inline void walkForControlsInsideWindows(QAccessibleInterface* node, const QString& inside, int depth, int& budget,
                                         std::string& found) {
  if (!node || depth > 64 || --budget < 0) return;
  if (node->state().invisible) return;
  QString within = inside;
  if (readAsWindow(node)) {
    within = QStringLiteral("%1 '%2'").arg(QString::fromUtf8(node->object()->metaObject()->className()),
                                          node->text(QAccessible::Name));
  }
  const bool insideFalseWindow = !inside.isEmpty();
  if (insideFalseWindow && node->state().focusable) {
    found += "\n  '" + node->text(QAccessible::Name).toStdString() + "' (" +
             (node->object() ? node->object()->metaObject()->className() : "?") + ") inside " + inside.toStdString();
  }
  for (int i = 0; i < node->childCount(); ++i) walkForControlsInsideWindows(node->child(i), within, depth + 1, budget, found);
}
}  // namespace detail

// One line per focusable, shown control of `root` that has such an ancestor; empty when none.
inline std::string controlsInsideFalseWindows(QWidget& root) {
  std::string found;
  int budget = 20000;
  detail::walkForControlsInsideWindows(QAccessible::queryAccessibleInterface(&root), {}, 0, budget, found);
  return found;
}

}  // namespace tovik::test
