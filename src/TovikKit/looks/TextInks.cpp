#include "TovikKit/looks/TextInks.h"

#include "TovikKit/looks/Skinned.h"

namespace tovik::Skinned {

QColor readableText(const QColor& colour, const QWidget* widget) {
  const auto rgb = [](const QColor& c) { return RGB{c.redF(), c.greenF(), c.blueF()}; };
  RGB ink = rgb(colour);
  for (const QColor& ground : {background(widget), surface(widget)}) {
    if (ground.alphaF() < 1) continue;
    ink = ink.readable(rgb(ground), kTextContrast);
  }
  QColor out = toQColor(ink);
  out.setAlphaF(colour.alphaF());
  return out;
}

QColor accentText(const QWidget* widget) { return readableText(accent(widget), widget); }

QColor ink(TextInk ink, const QWidget* widget) {
  switch (ink) {
    case TextInk::primary: return primaryText(widget);
    case TextInk::secondary: return secondaryText(widget);
    case TextInk::accent: return accentText(widget);
  }
  return primaryText(widget);
}

}  // namespace tovik::Skinned
