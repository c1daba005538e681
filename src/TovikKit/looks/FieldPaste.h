#pragma once
// Pastes into every plain text field of the program (QLineEdit, QTextEdit, QPlainTextEdit)
// through ClipboardOffers: Ctrl+V and Shift+Insert, the right-click menu's Paste and the
// middle button's paste of the selection. Qt's own paste asks the clipboard's owner on the GUI
// thread and waits for it, so an owner that never answers froze every window, and it took
// whatever it was handed, whole. One application event filter does it for all fields; views
// that read their pastes themselves (the composer, the capture text) are left alone.
//
// The text goes in when it arrives, if the field still has the keyboard and still takes text,
// as Qt's own paste puts it (the field's maximum length, plain text); a large one goes into a
// text box piece by piece over turns of the event loop. A paste that cannot be
// taken is said beside the field and to screen readers: the owner did not answer, the text is
// over the 4 MB a paste reads, or a text box would get a line too long to lay out at once.
// Drops from other programs on these fields are read the same way, through DropOffers (Qt's
// own drop reads the drag's text on the GUI thread and waits on its source): the text, or the
// dropped files' paths, goes in where it was dropped if the field still takes text; a drop that
// did not arrive or was too large is said as a failed paste is. Drags within the program stay
// Qt's. While such a drag is over a field, Qt's own drop caret shows where it would go.
// GUI thread only.

class QDropEvent;
class QEvent;
class QPoint;
class QWidget;

namespace tovik::FieldPaste {

// The longest line a paste puts in a text box: a line is laid out whole on the GUI thread at
// each change (a 64 KB line took 0.3 s, and 0.15 s at each key after it).
inline constexpr long long kLongestLine = 16 * 1024;
inline constexpr const char* kLineTooLong = "That text has a line too long to paste here. Copy a shorter part.";

// Installs the filter on the application, once. Requires: a QApplication exists.
void install();

// Leaves the pastes of `field` to its view, which reads the clipboard itself.
void leave(QWidget* field);

// For such a view: whether `event`, seen by `field` or by its viewport, is the middle button's
// paste of the selection into `field`. If so the cursor is put where Qt's own paste of it would
// go, and the view reads the selection through ClipboardOffers::readSelection.
bool selectionPaste(QWidget* field, QEvent* event);

// For a drag from another program whose data is read elsewhere: shows Qt's own drop caret in
// `field` where the drag at `at` (a point of its viewport, for a text box) would put its text,
// and takes it away again. Qt's own drag handler is given the drag's place, never its data.
void showDropCaret(QWidget* field, QPoint at, const QDropEvent& drag);
void hideDropCaret(QWidget* field);

}  // namespace tovik::FieldPaste
