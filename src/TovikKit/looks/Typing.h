#pragma once
// Typing: what a person writes into a line edit, however they write it. QLineEdit's
// textEdited reports keys and pastes only; text set through the accessibility interface (as
// voice control, switch access and screen readers do) arrives as a plain setText, which
// textEdited never reports. A field that listens through onTyped hears both, and the
// program's own changes made through show() are not reported back to it.
//
// Main thread only.

#include <QString>
#include <functional>

class QLineEdit;
class QObject;

namespace tovik::Typing {

// Calls `typed` with the field's whole text after each change a person makes; the connection
// lives as long as `context`.
void onTyped(QLineEdit* field, QObject* context, std::function<void(const QString&)> typed);

// Sets the field's text as the program's own change: onTyped listeners are not called.
void show(QLineEdit* field, const QString& text);

}  // namespace tovik::Typing
