#include "TovikKit/looks/AccessibleFieldFocus.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>

namespace tovik::AccessibleFieldFocus {

namespace {

class CaretPlaced final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Polish) {
      // Placing it where it is moves nothing, and leaves nothing to tell at the first focus.
      if (auto* field = qobject_cast<QLineEdit*>(watched); field && !field->hasSelectedText()) {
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
