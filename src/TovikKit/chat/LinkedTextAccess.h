#pragma once
// LinkedTextAccess: a LinkedTextView as assistive technologies read it. Its text is the
// view's plainText(), so the marks the view keeps in its document (the cuts of long
// paragraphs, the wrapping places of long unbroken stretches) are neither read nor counted,
// and every offset (caret, selection, a character's place, a line) is one in that text. Qt's
// own text-change events of such a view carry document positions and marks: they are
// dropped, and the view tells each change itself as what its text became.
//
// Main thread only.

class QString;

namespace tovik {

class LinkedTextView;

namespace LinkedTextAccess {

// Makes sure assistive technologies read every LinkedTextView as above. Idempotent.
void install();

// Tells assistive technologies that `view`'s text went from `before` to `after`.
void tellChange(LinkedTextView* view, const QString& before, const QString& after);
// Whether a change of `view` made now is held, to be told with the ones after it from the
// text told last: neither its text before nor after it is needed then.
bool holding(const LinkedTextView* view);

}  // namespace LinkedTextAccess

}  // namespace tovik
