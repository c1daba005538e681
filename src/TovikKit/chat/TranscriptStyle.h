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

// The glyph drawn for a symbol name of the tool and memory tables ("sparkles", "link",
// "lock.fill", ...); a generic mark for names it does not know.
QString glyph(std::string_view symbol);

}  // namespace tovik::TranscriptStyle
