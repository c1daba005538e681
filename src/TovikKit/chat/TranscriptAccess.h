#pragma once
// TranscriptAccess: the transcript's list as the accessibility tree sees it. Only the rows
// near the visible area are widgets, yet a screen reader, voice control or switch access
// reaches every message of the chat: the list's children are all its rows in the chat's
// order, a built row as its own widget and any other as a read-only text that stands for it
// (named with the item's text, described as "Your message", "Reply" or "Notice", and off
// screen), then the working row while a turn runs. A row widget the view has parked (let go,
// out of sight but still shown) is in no list and says it is invisible.
//
// Nothing is made until an assistive technology asks. Main thread only.

class QWidget;

namespace tovik {

class TranscriptView;

namespace TranscriptAccess {

// Marks `list` (the transcript's scrolled content) as the list of `view`, and makes sure the
// accessibility layer describes such lists as above. Call before the list is first shown.
void describe(QWidget* list, TranscriptView* view);

// Tells assistive technologies that the list's rows changed (after the chat's items did).
void rowsChanged(QWidget* list);

}  // namespace TranscriptAccess

}  // namespace tovik
