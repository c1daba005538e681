#pragma once
// The system's named status colours the transcript uses where the skin has no colour of its
// own: orange for notices, approvals that wait and the review bar, green for a tool that
// succeeded, red for one that failed. One place, so every view draws the same shades.

#include <QColor>
#include <QString>
#include <string_view>

namespace tovik::TranscriptStyle {

QColor orange(double opacity = 1.0);
QColor green(double opacity = 1.0);
QColor red(double opacity = 1.0);

// A text mark for a symbol name ("arrow.down", "exclamationmark.triangle", ...) that every
// desktop's text fonts have, never an emoji; a generic mark for names it does not know. The
// symbols of tools and memory items are drawn (Symbols).
QString glyph(std::string_view symbol);

}  // namespace tovik::TranscriptStyle
