#pragma once
// The inks text is drawn in. Each reads at kTextContrast or better on the skin's background and
// on its surface, on every skin: secondary and accent text are moved towards black or white
// where the skin's own colour would not. Main thread only.

#include <QColor>

class QPushButton;
class QWidget;

namespace tovik {

enum class TextInk { primary, secondary, accent };
inline constexpr TextInk kTextInks[] = {TextInk::primary, TextInk::secondary, TextInk::accent};
// The contrast text is held to, with a margin for thin strokes and tinted cards.
inline constexpr double kTextContrast = 4.8;
// The contrast caption-size words are held to: their one-dot strokes are smoothed into the
// ground and lose more of it on the screen.
inline constexpr double kCaptionContrast = 5.5;

namespace Skinned {

// The colour of `ink` for `widget`'s skin and palette.
[[nodiscard]] QColor ink(TextInk ink, const QWidget* widget);
// `colour` moved towards black or white until it reads at `contrast` on `widget`'s skin's
// background and surface.
[[nodiscard]] QColor readableText(const QColor& colour, const QWidget* widget, double contrast = kTextContrast);
// The accent as a text colour (a status line, a word that stands out).
[[nodiscard]] QColor accentText(const QWidget* widget);
// Dresses `button` as the prominent one of its group in `from`'s skin: filled with the accent,
// deepened or lightened until its words read, and drawn as set (the style would lighten and
// fade a fill it draws itself), with a ring while it holds the keyboard. Call again when the
// skin changes.
void dressProminent(QPushButton* button, const QWidget* from);

}  // namespace Skinned
}  // namespace tovik
