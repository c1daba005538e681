#include "TovikKit/looks/MenuButtonAccess.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QToolButton>

namespace tovik {

namespace {

constexpr const char* kMenuButton = "tovikMenuButton";

// Qt's own interface opens an instant menu on neither Press nor ShowMenu: a screen reader or
// switch user could not open it. Both open it here, after the call has returned.
class MenuButtonAccessible final : public QAccessibleWidget {
 public:
  explicit MenuButtonAccessible(QToolButton* button) : QAccessibleWidget(button, QAccessible::ButtonMenu) {}
  QToolButton* button() const { return static_cast<QToolButton*>(widget()); }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name && button()->accessibleName().isEmpty()) return button()->text();
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.hasPopup = true;
    s.pressed = button()->isDown();
    return s;
  }
  QStringList actionNames() const override {
    if (!button()->isEnabled()) return {};
    return {showMenuAction(), pressAction()};
  }
  void doAction(const QString& name) override {
    if ((name != showMenuAction() && name != pressAction()) || !button()->isEnabled()) return;
    QTimer::singleShot(0, button(), [b = QPointer<QToolButton>(button())] {
      QMenu* menu = b && b->isVisible() ? b->menu() : nullptr;
      if (!menu) return;
      // Opened without a loop of its own, as the tray's menu is: an entry that quits or
      // closes the panel is not run from inside it.
      menu->popup(b->mapToGlobal(QPoint(0, b->height())));
      // Its first entry takes the focus, as when the keyboard opens a menu, so the reader
      // says where the user is.
      for (QAction* action : menu->actions()) {
        if (action->isVisible() && action->isEnabled() && !action->isSeparator()) {
          menu->setActiveAction(action);
          break;
        }
      }
    });
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

QAccessibleInterface* menuButtons(const QString&, QObject* object) {
  auto* button = qobject_cast<QToolButton*>(object);
  if (!button || !button->property(kMenuButton).toBool()) return nullptr;
  return new MenuButtonAccessible(button);
}

}  // namespace

void openMenuByAction(QToolButton* button) {
  static const bool installed = (QAccessible::installFactory(menuButtons), true);
  (void)installed;
  button->setProperty(kMenuButton, true);
}

}  // namespace tovik
