#pragma once
// How many lines a growing text box (the chat composer, the capture text) is to show. Its text
// is laid out here at the box's whole width, as the box lays it out once it is shown with no
// scroll bar: the box's own layout of a change can come after the box is sized, and a scroll
// bar shown meanwhile wraps the text narrower, so a box sized from it ends a line short or tall.
// GUI thread only.

class QPlainTextEdit;

namespace tovik::FieldLines {

struct Fit {
  int lines = 1;       // the lines shown: the text's, one to `most`
  int height = 0;      // their height in pixels, without the document's margins
  bool more = false;   // the text has more lines than that, and scrolls
};

// Lays out no more than `most` + 1 lines. Requires: most >= 1.
Fit measure(const QPlainTextEdit& box, int most);

}  // namespace tovik::FieldLines
