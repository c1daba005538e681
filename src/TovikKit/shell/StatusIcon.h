#pragma once
// StatusIcon: the tray image of the active assistant's text-art face. Every character that is
// not a space is drawn in a heavy monospaced font, centred in its column cell, on a clear
// background. Sizes are in device-independent pixels. Drawing on another thread than the main
// one takes the desktop's fixed font looked up on the main thread.

#include <string>

#include <QColor>
#include <QFont>
#include <QImage>
#include <QSizeF>

namespace tovik {

namespace StatusIcon {

inline constexpr double kLineHeight = 1.12;
inline constexpr double kColumnWidth = 0.62;
inline constexpr double kLeftInset = 1;
inline constexpr double kExtraWidth = 2;
inline constexpr double kHeightLimit = 22;

// The font size for an art of `lines` lines: min(21 / (max(lines, 1) * 1.12), 8).
double fontSize(int lines);
// The image size of an art, in points.
QSizeF size(const std::string& art);
// The desktop's fixed font, which the face is drawn in. Main thread.
QFont fixedFont();
// The art drawn at `scale` pixels per point in `colour`, in the desktop's fixed font. Main thread.
QImage image(const std::string& art, QColor colour, double scale = 2);
// The same in `fixed` (what fixedFont() gave). Any thread.
QImage image(const std::string& art, QColor colour, double scale, const QFont& fixed);

}  // namespace StatusIcon

}  // namespace tovik
