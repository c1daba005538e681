#include "TovikKit/looks/ReturnPresses.h"

#include <QCoreApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QPushButton>
#include <QToolButton>

#include "TovikKit/looks/AccessibleToggles.h"

namespace tovik::ReturnPresses {

namespace {

bool isEnterKey(const QKeyEvent* key) { return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter; }

bool isReturn(const QKeyEvent* key) {
  return isEnterKey(key) && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

bool inDialog(const QWidget* widget) {
  for (const QWidget* up = widget->parentWidget(); up; up = up->isWindow() ? nullptr : up->parentWidget()) {
    if (qobject_cast<const QDialog*>(up)) return true;
  }
  return false;
}

// The focused button that a Return at `watched` presses; null for any other.
QAbstractButton* pressed(QObject* watched) {
  auto* button = qobject_cast<QAbstractButton*>(watched);
  if (!button || (!qobject_cast<QPushButton*>(button) && !qobject_cast<QToolButton*>(button))) return nullptr;
  if (!button->hasFocus() || !button->isEnabled()) return nullptr;
  // A choice leaves Return to its window; a switch drawn as a button flips as a button would.
  if (button->isCheckable() && !AccessibleToggles::isSwitch(button)) return nullptr;
  // Inside a dialog, even one shown within another window, Qt's own rule holds.
  if (inDialog(button)) return nullptr;
  return button;
}

// A dialog's default and auto-default buttons take Return themselves, by Qt's own rule.
bool takesReturnInDialog(const QAbstractButton* button) {
  const auto* push = qobject_cast<const QPushButton*>(button);
  return push && (push->isDefault() || push->autoDefault()) && inDialog(button);
}

class Presses final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (!isEnterKey(key)) return false;
    QAbstractButton* button = isReturn(key) ? pressed(watched) : nullptr;
    if (!button) {
      // Under GNOME's platform theme a focused button takes Return (any modifiers) for itself,
      // so a dialog's Continue never ran from a choice: every desktop gets what Qt's own rule
      // gives, the key going on up to the window.
      auto* other = qobject_cast<QAbstractButton*>(watched);
      if (type != QEvent::KeyPress || !other || !other->hasFocus() || (isReturn(key) && takesReturnInDialog(other))) {
        return false;
      }
      QWidget* up = other->parentWidget();
      if (!up || other->isWindow()) return false;
      QKeyEvent onward(key->type(), key->key(), key->modifiers(), key->nativeScanCode(), key->nativeVirtualKey(),
                       key->nativeModifiers(), key->text(), key->isAutoRepeat(), static_cast<quint16>(key->count()));
      // Delivered up from the parent as Qt would; the key itself ends here, or it would go up twice.
      QCoreApplication::sendEvent(up, &onward);
      event->accept();
      return true;
    }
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
