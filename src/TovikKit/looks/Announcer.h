#pragma once
// Announcer: says a text to a screen reader without moving the keyboard focus: a reply that
// has arrived, a notice, a card that waits for an answer, a terminal's new output. Screen
// readers read an object of the notification role when it comes on screen; Qt 6.4 gives
// widgets no live regions and no announcements of their own. So each text becomes a small
// notification shown in its window, drawn as nothing and taking no clicks or focus, and
// gone again a little later. Nothing happens while no screen reader listens or while the
// window is hidden.
//
// Main thread only.

#include <QString>

class QWidget;

namespace tovik::Announcer {

// The most characters said at once; a longer text is cut there with "…".
inline constexpr int kMaxCharacters = 4000;

// Says `text` (plain text) in the window of `from`. An empty text says nothing. When the
// text is cut here, or `cut` tells that it already was, `rest` follows it (a hint where the
// rest can be read).
void say(QWidget* from, const QString& text, const QString& rest = {}, bool cut = false);

// What say() says: the text on one line, cut to kMaxCharacters with "…" and `rest` after.
QString words(const QString& text, const QString& rest = {}, bool cut = false);

// Set a widget's accessible name or description only when it changes. Qt tells screen
// readers of every set, and views that set them again at each change of their model flood
// the reader, which then drops what it should say.
void keepName(QWidget* widget, const QString& name);
void keepDescription(QWidget* widget, const QString& description);

}  // namespace tovik::Announcer
