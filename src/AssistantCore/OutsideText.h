#pragma once
// Outside text (a model's reply, a tool server's names, a tool's output) in the one form it is
// shown, exposed to screen readers and handed on in. Takes and gives UTF-8; thread-safe.

#include <string>
#include <string_view>

namespace tovik::text {

// Outside text as it may be shown or handed on without acting on what is around it: a control
// character (C0, DEL, C1) or a bidirectional embedding, override or isolate (U+202A to U+202E,
// U+2066 to U+2069) becomes its code in plain ASCII, as "<U+0007>" or "<U+202E>", which every
// font draws and a screen reader reads as shown (the control pictures U+2400 on are boxes in
// most fonts), so that a text shows in the order it is held.
// With `keepLines`, tab stays and every line break is a line feed ("\r\n", U+2028, U+2029,
// U+0085), a lone carriage return a visible sign; without, every line break (a lone carriage
// return, vertical tab and form feed included) and tab becomes a space, so a name stays one line.
// Invalid UTF-8 becomes U+FFFD.
std::string visibleControls(std::string_view s, bool keepLines = true);
// True when visibleControls(s, true) would change valid UTF-8 `s`: a quick look, no copy.
bool holdsHiddenControls(std::string_view s);

}  // namespace tovik::text
