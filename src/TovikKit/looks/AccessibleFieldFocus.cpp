#include "TovikKit/looks/AccessibleFieldFocus.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>

#include "TovikKit/looks/AccessibleFlow.h"

namespace tovik::AccessibleFieldFocus {

namespace {

class CaretPlaced final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Taking the keyboard by Tab selects a field's text, and leaving drops the selection; Qt
    // tells both before the focus moves. Told so, a reader says the text and "selected" before
    // the field's name, or "unselected" over the next control's: the focus says the field whole.
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
      if (auto* field = qobject_cast<QLineEdit*>(watched)) {
        AccessibleFlow::quietUntilFocus(field, event->type() == QEvent::FocusIn ? field : nullptr);
      }
    }
    if (event->type() == QEvent::Polish) {
      // Placing it where it is moves nothing, and leaves nothing to tell at the first focus.
      // Nor is the placing told: a field polished as its page comes on screen is about to
      // take the keyboard, and a caret told just before would again pass for the focus.
      if (auto* field = qobject_cast<QLineEdit*>(watched); field && !field->hasSelectedText()) {
        const AccessibleFlow::Editing quiet(field);
        field->setCursorPosition(field->cursorPosition());
      }
    }
    return false;
  }
};

}  // namespace

void install() {
  static const bool installed = [] {
    if (auto* app = QCoreApplication::instance()) app->installEventFilter(new CaretPlaced(app));
    return true;
  }();
  (void)installed;
}

}  // namespace tovik::AccessibleFieldFocus
