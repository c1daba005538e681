/*
 * An accessibility factory gives checkable buttons an interface whose Toggle and Press go through
 * click(). Marks are kept as dynamic properties on the button itself, and the interface reads
 * them, like the check state, at every query, so nothing is cached that could go stale. Both
 * marking functions install the factory first, so a marked button finds it registered when its
 * interface is first asked for.
 */
#include "TovikKit/looks/AccessibleToggles.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

namespace tovik::AccessibleToggles {

namespace {

constexpr const char* kChoice = "tovikChoice";
constexpr const char* kSwitch = "tovikSwitch";

class ToggleAccessible final : public QAccessibleWidget {
 public:
  ToggleAccessible(QAbstractButton* button, QAccessible::Role role) : QAccessibleWidget(button, role) {
    addControllingSignal(QStringLiteral("clicked(bool)"));
  }
  QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }

  // Asked each time: a button may be marked as a choice after its interface was made (its name
  // set in its constructor makes it when a screen reader listens).
  QAccessible::Role role() const override {
    // A button carrying both marks reads as a radio button, since the choice is tested first.
    if (button()->property(kChoice).toBool()) return QAccessible::RadioButton;
    if (button()->property(kSwitch).toBool()) return QAccessible::CheckBox;
    return QAccessibleWidget::role();
  }

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) {
      const QString name = button()->accessibleName();
      if (!name.isEmpty()) return name;
      // The shown text without its mnemonic marks ("&&" stays one "&").
      QString shown = button()->text();
      // Doubled signs are parked as \x01 so that removing single ones spares them: "Save && E&xit"
      // becomes "Save \x01 E&xit", then "Save \x01 Exit", then "Save & Exit".
      shown.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove(QLatin1Char('&'));
      return shown.replace(QChar(0x01), QLatin1Char('&'));
    }
    if (t == QAccessible::Value && button()->property(kSwitch).toBool()) {
      return button()->isChecked() ? QStringLiteral("On") : QStringLiteral("Off");
    }
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.checkable = button()->isCheckable();
    s.checked = button()->isChecked();
    s.pressed = button()->isDown();
    // A partly checked box also answers true to isChecked(), so checked and checkStateMixed are
    // then set together.
    if (const auto* box = qobject_cast<const QCheckBox*>(button()); box && box->checkState() == Qt::PartiallyChecked) {
      s.checkStateMixed = true;
    }
    if (const auto* push = qobject_cast<const QPushButton*>(button()); push && push->isDefault()) s.defaultButton = true;
    return s;
  }
  QStringList actionNames() const override {
    QStringList names;
    if (button()->isEnabled()) names << (button()->isCheckable() ? toggleAction() : pressAction());
    return names + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& name) override {
    // Both names lead to the same click, though actionNames() offers just one of them, and neither
    // while the button is disabled.
    if (name == toggleAction() || name == pressAction()) {
      if (button()->isEnabled()) button()->click();  // the signals of a click, the check state with them
      return;
    }
    QAccessibleWidget::doAction(name);
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

// Answers for Qt's own button classes only: a subclass's own factory is asked first, with
// its own class name.
QAccessibleInterface* toggles(const QString& className, QObject* object) {
  static const QStringList qtButtons{QStringLiteral("QAbstractButton"), QStringLiteral("QPushButton"),
                                     QStringLiteral("QToolButton"), QStringLiteral("QCheckBox"),
                                     QStringLiteral("QRadioButton")};
  if (!qtButtons.contains(className)) return nullptr;
  auto* button = qobject_cast<QAbstractButton*>(object);
  // Null leaves the button to Qt's own interface, so a mark has no effect on the role of a button
  // that is not checkable or of a tool button with a menu.
  if (!button || !button->isCheckable()) return nullptr;
  if (auto* tool = qobject_cast<QToolButton*>(button); tool && tool->menu()) return nullptr;  // Qt's shows the menu
  // This is the role of an unmarked button; role() puts a mark above it.
  QAccessible::Role role = QAccessible::Button;
  if (qobject_cast<QCheckBox*>(button)) role = QAccessible::CheckBox;
  if (qobject_cast<QRadioButton*>(button)) role = QAccessible::RadioButton;
  return new ToggleAccessible(button, role);
}

}  // namespace

void markAsChoice(QAbstractButton* button) {
  install();
  button->setProperty(kChoice, true);
}

void markAsSwitch(QAbstractButton* button) {
  install();
  button->setProperty(kSwitch, true);
}

bool isSwitch(const QAbstractButton* button) { return button->property(kSwitch).toBool(); }

// The static's initializer runs once, so repeated calls add no second factory; the comma
// expression supplies its value, as installFactory returns none.
void install() {
  static const bool installed = (QAccessible::installFactory(toggles), true);
  (void)installed;
}

}  // namespace tovik::AccessibleToggles
