#pragma once
// The right-click menu of a text field whose paste the program reads itself. Qt's own menu
// asks the clipboard's owner on the GUI thread, both to decide whether Paste is offered and to
// paste, so an owner that never answers would freeze the program; this one always offers Paste
// (unless the field is read-only) and hands it to the owner's paste. The menu takes the
// field's skin and deletes itself when closed.
// GUI thread only.

#include <functional>

class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPoint;
class QTextEdit;

namespace tovik::EditMenu {

// Opens the menu for `field` at `globalPos` and returns it. Requires: field is not null.
QMenu* popup(QPlainTextEdit* field, const QPoint& globalPos, std::function<void()> paste);
QMenu* popup(QTextEdit* field, const QPoint& globalPos, std::function<void()> paste);
QMenu* popup(QLineEdit* field, const QPoint& globalPos, std::function<void()> paste);

}  // namespace tovik::EditMenu
