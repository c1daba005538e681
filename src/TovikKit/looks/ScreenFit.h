#pragma once
// ScreenFit: a window of a fixed size on a short screen (a netbook, a laptop at 125 %). The
// window keeps its size where the screen has room; where it has not, it takes the height there
// is, and is moved within the screen's free area, so its buttons are never below the screen.
// The window scrolls its own body (see `fits`).
//
// Main thread only.

#include <QSize>

class QWidget;

namespace tovik::ScreenFit {

// Room kept for the title bar, which the window manager adds only once the window is shown.
inline constexpr int kTitleBar = 40;

// Whether a window of `size` (without its title bar) fits the free area of the screen it will
// show on.
bool fits(const QWidget* window, QSize size);

// Gives the window `size` as its fixed size, or the free area's height where that is shorter.
// Returns whether it was shortened.
bool fix(QWidget* window, QSize size);

// Moves a window whose frame would run out of its screen's free area into it; call as it shows.
void place(QWidget* window);

}  // namespace tovik::ScreenFit
