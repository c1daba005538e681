#pragma once
// PrivateSelections: keeps the words of private text widgets (a private item's card, the
// private editor) off the X selections. A selection made in one never stays on PRIMARY, where
// any program could read it for as long as we own it; a copy of it (Ctrl+C, a context menu)
// goes through the brief clipboard, which clears itself, rather than the lasting one.
// The watch compares what lands on a selection with what a watched widget has selected, so
// every path that copies (mouse, keyboard, menus) is covered.
// Main thread only (QClipboard).

#include <functional>

#include <QString>

class QWidget;

namespace tovik::PrivateSelections {

// Watches `widget` (a QLabel, QTextEdit or QPlainTextEdit) until it goes.
void watch(QWidget* widget);
// How a private copy reaches the clipboard that clears itself; unset, such a copy is cleared
// at once.
void setBriefCopy(std::function<void(const QString&)> copy);
// Clears PRIMARY when this program owns it (the gate closing).
void clearOwnedSelection();

}  // namespace tovik::PrivateSelections
