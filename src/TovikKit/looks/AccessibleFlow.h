#pragma once
// AccessibleFlow: keeps a flow of output from flooding screen readers. A reply streaming in,
// or a terminal's output, changes a text and moves a scroll bar many times a second; each
// change is an event the screen reader queues, and once its queue is long it drops events,
// the announcement of the finished output among them. So:
// - a text view marked with quietText() tells no text change of its own (the program says
//   the new output through Announcer), and no caret move while the program edits it;
// - a scroll bar tells its value at most a few times a second, always its last one.
// The events a user's own moves make (a caret moved by a key) still pass at once.
// A line break in a text change is told as "\n", not as Qt's paragraph separator.
// A line field that hides what is typed tells its changes as it shows them (mask signs), never
// the characters: every such field of the program passes here, however it was made, so the
// program installs the filter as it starts.
//
// Main thread only.

#include <QAccessible>

class QWidget;

namespace tovik::AccessibleFlow {

// Hands `event` on from a handler in Qt's chain of update handlers: to `next`, the handler it
// replaced, or with none to the platform's bridge (whatever handler is on top is put back).
void passOn(QAccessible::UpdateHandler next, QAccessibleEvent* event);

// The shortest time between two value events of one scroll bar.
inline constexpr int kValueEveryMs = 250;

// Installs the filter. Idempotent; views marked below install it themselves.
void install();

// Marks a read-only text view whose text only the program changes.
void quietText(QWidget* view);

// Caret and selection news of `field` are not told until `focus` is told to have the keyboard,
// or until control is back in the event loop (`focus` may be null): the news a field makes as it
// takes or leaves the keyboard, which a screen reader would take for the focus, or say over the
// name of the control the keyboard went to.
void quietUntilFocus(QWidget* field, const QObject* focus);

// Held while the program edits a marked view's text: caret moves it makes are not told.
class Editing {
 public:
  explicit Editing(QWidget* view);
  ~Editing();
  Editing(const Editing&) = delete;
  Editing& operator=(const Editing&) = delete;

 private:
  QWidget* m_before;
};

}  // namespace tovik::AccessibleFlow
