#include "TovikKit/projects/ReviewColours.h"

#include <QPalette>
#include <QWidget>

#include "TovikKit/looks/Skinned.h"

namespace tovik::ReviewColours {

namespace {

RGB rgb(const QColor& c) { return {c.redF(), c.greenF(), c.blueF()}; }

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

QColor tertiary(const QWidget* widget, const QColor& ground) {
  // Halfway to the text, then as far toward black or white as the ground needs to be read.
  const RGB faint = rgb(ground).mixed(rgb(Skinned::primaryText(widget)), 0.5);
  return toQColor(faint.readable(rgb(ground), 4.5));
}

QColor over(const QColor& fill, const QColor& ground) {
  const double a = fill.alphaF();
  return QColor::fromRgbF(static_cast<float>(fill.redF() * a + ground.redF() * (1 - a)),
                          static_cast<float>(fill.greenF() * a + ground.greenF() * (1 - a)),
                          static_cast<float>(fill.blueF() * a + ground.blueF() * (1 - a)));
}

QColor accent(const QWidget* widget) { return Skinned::accent(widget); }

}  // namespace tovik::ReviewColours
