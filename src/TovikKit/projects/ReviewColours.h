#pragma once
// The semantic colours of the change views (removed, added, warning, the faint text of line
// numbers), read for a widget so they follow its skin's palette. One place, so no view
// names a colour of its own. Main thread only.

#include <QColor>

class QWidget;

namespace tovik::ReviewColours {

QColor removed(const QWidget* widget);   // red
QColor added(const QWidget* widget);     // green
QColor warning(const QWidget* widget);   // orange
QColor secondary(const QWidget* widget);
// Faint text (line numbers, dates): fainter than the secondary text, yet at least 4.5:1 against
// `ground`, the opaque colour it is drawn on, in every skin.
QColor tertiary(const QWidget* widget, const QColor& ground);
// `fill` (which may be see-through) laid over the opaque `ground`.
QColor over(const QColor& fill, const QColor& ground);
// The skin's accent, or the palette's highlight when the skin has none.
QColor accent(const QWidget* widget);

}  // namespace tovik::ReviewColours
