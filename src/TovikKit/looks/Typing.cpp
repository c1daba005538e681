/*
 * Tells a person's edits from the program's own by a flag kept as a property on the field itself.
 */
#include "TovikKit/looks/Typing.h"

#include <QLineEdit>

namespace tovik::Typing {

namespace {
constexpr const char* kShowing = "tovikShowing";
}  // namespace

void onTyped(QLineEdit* field, QObject* context, std::function<void(const QString&)> typed) {
  QObject::connect(field, &QLineEdit::textChanged, context, [field, typed = std::move(typed)](const QString& text) {
    if (!field->property(kShowing).toBool()) typed(text);
  });
}

void show(QLineEdit* field, const QString& text) {
  field->setProperty(kShowing, true);
  // setText() emits textChanged before it returns, so the flag must be up around the call.
  field->setText(text);
  field->setProperty(kShowing, false);
}

}  // namespace tovik::Typing
