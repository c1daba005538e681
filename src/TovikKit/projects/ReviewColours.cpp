#include "TovikKit/projects/ReviewColours.h"

#include <QPalette>
#include <QWidget>

#include "TovikKit/looks/Skinned.h"

namespace tovik::ReviewColours {

namespace {

bool isDark(const QWidget* widget) {
  const QColor window = widget ? widget->palette().color(QPalette::Window) : QColor(Qt::white);
  return window.lightnessF() < 0.5;
}

}  // namespace

// The platform's system red, green and orange, in their light and dark forms.
QColor removed(const QWidget* widget) { return isDark(widget) ? QColor(255, 69, 58) : QColor(255, 59, 48); }
QColor added(const QWidget* widget) { return isDark(widget) ? QColor(48, 209, 88) : QColor(40, 167, 69); }
QColor warning(const QWidget* widget) { return isDark(widget) ? QColor(255, 159, 10) : QColor(230, 126, 0); }

QColor secondary(const QWidget* widget) { return Skinned::secondaryText(widget); }

QColor tertiary(const QWidget* widget) {
  QColor colour = Skinned::primaryText(widget);
  colour.setAlphaF(0.3);
  return colour;
}

QColor accent(const QWidget* widget) { return Skinned::accent(widget); }

}  // namespace tovik::ReviewColours
