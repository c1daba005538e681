#pragma once
// HeardQuestion: a question window (a message box) heard whole by a screen reader however it
// opens. A reader says an alert's text when its window becomes active; but when the click that
// opened it is still in the reader's queue, the reader takes the window for active already and
// says only the button that has the keyboard ("Remove push button."). So the question goes with
// that button as its description, and the question's labels point at the button, which keeps a
// reader that does say the window from saying the question a second time.
//
// Main thread only.

class QDialog;
class QLabel;
class QMessageBox;
class QPushButton;

namespace tovik::HeardQuestion {

// Call once the box's texts and buttons are set, and again whenever its texts change. The
// button that has the keyboard is the default one. When none is set it becomes the one that
// says no (Cancel) where an answer deletes, else the one that goes ahead. Returns that button,
// or null for a box without push buttons.
QPushButton* keep(QMessageBox& box);

// The same for a notice of the program's own making: `notice` is read as an alert, `words` is
// what it says and `focused` the button that has the keyboard (the default one, which Return
// presses). Call once the notice is built and again whenever its words or that button change:
// a notice already shown hands the keyboard to `focused`, and the reader says the new words
// with it, once.
void keep(QDialog& notice, QLabel& words, QPushButton& focused);

}  // namespace tovik::HeardQuestion
