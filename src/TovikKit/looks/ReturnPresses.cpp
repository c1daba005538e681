#include "TovikKit/looks/ReturnPresses.h"

#include <QCoreApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QPushButton>
#include <QToolButton>

namespace tovik::ReturnPresses {

namespace {

bool isReturn(const QKeyEvent* key) {
  return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
         (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// The focused button that a Return at `watched` presses; null for any other.
QAbstractButton* pressed(QObject* watched) {
  auto* button = qobject_cast<QAbstractButton*>(watched);
  if (!button || (!qobject_cast<QPushButton*>(button) && !qobject_cast<QToolButton*>(button))) return nullptr;
  if (!button->hasFocus() || !button->isEnabled() || button->isCheckable()) return nullptr;
  // Inside a dialog, even one shown within another window, Qt's own rule holds.
  for (QWidget* up = button->parentWidget(); up; up = up->isWindow() ? nullptr : up->parentWidget()) {
    if (qobject_cast<QDialog*>(up)) return nullptr;
  }
  return button;
}

class Presses final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (!isReturn(key)) return false;
    QAbstractButton* button = pressed(watched);
    if (!button) return false;
    if (type == QEvent::ShortcutOverride) {
      // Taken by the button: a window's Return shortcut does not run over it.
      event->accept();
      return false;
    }
    // A held key presses once.
    if (!key->isAutoRepeat()) button->click();
    return true;
  }
};

}  // namespace

void install() {
  static const bool installed = [] {
    if (auto* app = QCoreApplication::instance()) app->installEventFilter(new Presses(app));
    return true;
  }();
  (void)installed;
}

}  // namespace tovik::ReturnPresses
