/*
 * Judges by height alone whether a window of fixed size fits its screen, then shortens it or moves
 * it. fix cuts the height only when fits says no; place works from whatever size the window has by
 * then.
 */
#include "TovikKit/looks/ScreenFit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace tovik::ScreenFit {

namespace {

QRect freeArea(const QWidget* window) {
  QScreen* screen = window->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect();
}

}  // namespace

bool fits(const QWidget* window, QSize size) {
  const QRect area = freeArea(window);
  // Without a screen the area is empty and counts as a fit, so no height is computed from it.
  return area.isEmpty() || size.height() + kTitleBar <= area.height();
}

bool fix(QWidget* window, QSize size) {
  if (fits(window, size)) {
    window->setFixedSize(size);
    return false;
  }
  window->setFixedSize(size.width(), std::max(200, freeArea(window).height() - kTitleBar));
  return true;
}

void place(QWidget* window) {
  const QRect area = freeArea(window);
  if (area.isEmpty()) return;
  // A top-level's position is its frame's; the frame is reckoned with room for its title bar.
  const QPoint at = window->pos();
  if (area.contains(QRect(at, QSize(window->width(), window->height() + kTitleBar)))) return;
  // The inner max keeps the upper bound from falling below the lower, which std::clamp forbids.
  const int x = std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - window->width()));
  const int y = std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - window->height() - kTitleBar));
  window->move(x, y);
}

}  // namespace tovik::ScreenFit
