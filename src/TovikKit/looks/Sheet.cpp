#include "TovikKit/looks/Sheet.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>

#include "TovikKit/looks/Announcer.h"
#include "TovikKit/looks/Skinned.h"

namespace tovik {

Sheet::Sheet(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags) {
  // A window takes no colours from its parent: given here, before any content reads them.
  Skinned::apply(this, Skinned::of(parent));
}

QString Sheet::reachHint() { return QStringLiteral("Press F6 to go to it."); }

void Sheet::showQuietly(const QString& said) {
  m_below = parentWidget() ? parentWidget()->window() : nullptr;
  m_quiet = true;
  setAttribute(Qt::WA_ShowWithoutActivating);
  show();
  if (!m_below) return;
  // Seen before the window's own shortcuts: F6 there may mean something else when no sheet is open.
  qApp->installEventFilter(this);
  Announcer::say(m_below, said + QLatin1Char(' ') + reachHint());
}

bool Sheet::eventFilter(QObject* watched, QEvent* event) {
  const auto type = event->type();
  if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  auto* widget = qobject_cast<QWidget*>(watched);
  if (key->key() != Qt::Key_F6 || key->modifiers() != Qt::NoModifier || !m_quiet || !m_below || !isVisible() ||
      !widget || widget->window() != m_below) {
    return QDialog::eventFilter(watched, event);
  }
  if (type == QEvent::ShortcutOverride) {
    event->accept();  // delivered as a key press, not as the window's shortcut
    return true;
  }
  takeKeyboard();
  return true;
}

void Sheet::takeKeyboard() {
  if (m_quiet) qApp->removeEventFilter(this);
  m_quiet = false;
  setAttribute(Qt::WA_ShowWithoutActivating, false);
  raise();
  activateWindow();
  QWidget* focus = focusWidget();
  if (focus && isAncestorOf(focus) && focus->isVisible() && focus->isEnabled()) {
    focus->setFocus(Qt::OtherFocusReason);
    return;
  }
  // The default button, as a dialog gives it the keyboard; else the first control in Tab order.
  for (QPushButton* button : findChildren<QPushButton*>()) {
    if (button->isDefault() && button->isVisible() && button->isEnabled()) return button->setFocus(Qt::TabFocusReason);
  }
  focusNextChild();
}

void Sheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (m_quiet || event->spontaneous()) return;
  // A sheet over a window that was not active (a panel shown without the keyboard) is not made
  // active by the window manager by itself.
  QPointer<Sheet> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self && self->isVisible() && !self->m_quiet && !self->isActiveWindow()) self->takeKeyboard();
  });
}

}  // namespace tovik
