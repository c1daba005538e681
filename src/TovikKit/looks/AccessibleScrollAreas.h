#pragma once
// AccessibleScrollAreas: the accessible interface of Qt's plain scroll areas, bounded. Qt 6.4's
// own answers a child index past its end by reading past its list, and a screen reader's index
// goes stale whenever a scroll bar hides (a shorter transcript, a narrower window): the program
// then crashed answering an accessibility request. The children and their order are Qt's: the
// viewport, then the horizontal and vertical scroll bars and the corner widget while shown.
// Installed once for the whole program; Skinned::apply installs it, as every window's root is
// skinned. Subclasses with an interface of their own (text edits, item views) keep theirs.
//
// Main thread only.

namespace tovik::AccessibleScrollAreas {

void install();

}  // namespace tovik::AccessibleScrollAreas
