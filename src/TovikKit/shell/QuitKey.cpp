/*
 * Filters the application's key presses for Ctrl+Q, swallows the match and posts the quit call to
 * the event loop.
 */
#include "TovikKit/shell/QuitKey.h"

#include <QCoreApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

namespace tovik {

QuitKey::QuitKey(std::function<void()> quit, QObject* parent) : QObject(parent), m_quit(std::move(quit)) {
  if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
}

QuitKey::~QuitKey() {
  if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool QuitKey::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  // Keypad aside, the modifiers must be Ctrl alone: Ctrl+Shift+Q passes through.
  if (key->key() != Qt::Key_Q || (key->modifiers() & ~Qt::KeypadModifier) != Qt::ControlModifier) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget) return false;
  QWidget* window = widget->window();
  if (qobject_cast<QDialog*>(window) || window->windowType() == Qt::Popup) return false;
  // Repeats of a held key are swallowed too, but only the first press queues a quit.
  if (!key->isAutoRepeat()) {
    QTimer::singleShot(0, this, [this] {
      if (m_quit) m_quit();
    });
  }
  return true;
}

}  // namespace tovik
