/*
 * An event filter on the application object sees a key press or wheel turn before the combo box
 * does, notes the current index, and compares it in a zero-delay timer once the event is handled.
 * It returns false on every path, so no input is swallowed.
 */
#include "TovikKit/looks/AccessibleCombos.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>

#include "TovikKit/looks/Announcer.h"

namespace tovik::AccessibleCombos {

namespace {

class ChoiceSaid final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::Wheel) return false;
    auto* combo = qobject_cast<QComboBox*>(watched);
    if (!combo || combo->isEditable() || !QAccessible::isActive()) return false;
    // Looked at once the combo box has handled the event: only a change it made is said.
    const int before = combo->currentIndex();
    // With the combo box as context, its destruction cancels the call. A wheel turn over an
    // unfocused box stays unsaid.
    QTimer::singleShot(0, combo, [combo = QPointer<QComboBox>(combo), before] {
      if (!combo || combo->currentIndex() == before || !combo->hasFocus() || combo->view()->isVisible()) return;
      Announcer::say(combo, combo->currentText());
    });
    return false;
  }
};

}  // namespace

void install() {
  static const bool installed = [] {
    if (auto* app = QCoreApplication::instance()) app->installEventFilter(new ChoiceSaid(app));
    return true;
  }();
  (void)installed;
}

}  // namespace tovik::AccessibleCombos
