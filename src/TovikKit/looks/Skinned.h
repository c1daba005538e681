#pragma once
// How a widget tree takes a skin on. The root widget of every window calls Skinned::apply
// with its skin; widgets below read it with Skinned::of and store none of their own. Applying
// sets the tree's palette (accent as highlight, background, surface, text colours) and font
// design, and tells every widget below with a SkinChange event; applying an equal skin
// changes nothing and redraws nothing.
//
// Main thread only.

#include <QColor>
#include <QEvent>
#include <QFont>
#include <QPalette>

#include "TovikKit/looks/Skin.h"

class QWidget;

namespace tovik {

[[nodiscard]] QColor toQColor(const RGB& colour, double opacity = 1.0);

// Named text styles of the views, sized from the application font.
enum class TextStyle { body, callout, caption, caption2, headline, title3 };

namespace Skinned {

// The event type sent to the root and every widget below it when their skin really changes.
[[nodiscard]] QEvent::Type changeEventType();

// Puts `skin` on `root` and the widgets below it. Requires: root is not null.
void apply(QWidget* root, const Skin& skin);
// The skin of the nearest skinned ancestor of `widget` (the widget itself included), or the
// "system" skin when none is skinned. `widget` may be null.
[[nodiscard]] const Skin& of(const QWidget* widget);

// Whether motion is to be reduced below `root`; set by the window's owner from the user's
// preference. Default false (and for null). A change is sent to `root` and every widget
// below it as a `motionChangedEvent`, so animations stop or start at once.
void setReducesMotion(QWidget* root, bool reduce);
[[nodiscard]] bool reducesMotion(const QWidget* widget);
// The event type of that notice.
[[nodiscard]] QEvent::Type motionChangedEvent();

// The palette a skin gives, built over `base` (the platform's palette); the system skin gives
// `base` unchanged except for a dark or light appearance it might carry.
[[nodiscard]] QPalette palette(const Skin& skin, const QPalette& base);
// `base` with the skin's font design.
[[nodiscard]] QFont font(SkinDesign design, const QFont& base);
// A text style in the skin's design, sized from `base` (the widget's font).
[[nodiscard]] QFont textFont(TextStyle style, const QFont& base);

// Colours a view draws with, for `widget`'s skin and palette.
[[nodiscard]] QColor accent(const QWidget* widget);          // skin accent or palette highlight
[[nodiscard]] QColor onAccent(const QWidget* widget);        // text on the accent
[[nodiscard]] QColor primaryText(const QWidget* widget);
[[nodiscard]] QColor secondaryText(const QWidget* widget);
[[nodiscard]] QColor background(const QWidget* widget);      // skin background or palette window
[[nodiscard]] QColor surface(const QWidget* widget);         // skin surface or palette base

// The platform's green (done) and orange (a problem) for `widget`'s appearance.
[[nodiscard]] QColor positive(const QWidget* widget);
[[nodiscard]] QColor caution(const QWidget* widget);
// Whether `widget` draws in the dark appearance (its window colour is dark).
[[nodiscard]] bool isDark(const QWidget* widget);

// Spacing unit of a density: compact 4, regular 8, roomy 12 device-independent pixels.
[[nodiscard]] int spacing(SkinDensity density);

}  // namespace Skinned
}  // namespace tovik
