#pragma once
// Tool buttons that open an instant menu, as assistive technologies use them. Qt's own
// interface of such a button opens its menu on neither Press nor ShowMenu, so a screen reader
// or switch user could not open it; a button marked here opens it on both.
//
// Main thread only.

class QToolButton;

namespace tovik {

// Lets a screen reader or switch user open `button`'s instant menu by its accessible action
// (ShowMenu or Press). Call before the button is named: its interface is made at the first
// thing a reader is told of it.
void openMenuByAction(QToolButton* button);

}  // namespace tovik
