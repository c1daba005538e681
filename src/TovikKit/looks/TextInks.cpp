/*
 * Works out text colours that stay legible on a skin, and styles a prominent button. Roles go
 * through ink(), which hands the accent to readableText(); that function adjusts one colour
 * against two grounds in turn. dressProminent() turns the same contrast step round, adjusting the
 * fill while the words keep their colour. Nothing is stored, so a result holds for the skin at the
 * time of the call.
 */
#include "TovikKit/looks/TextInks.h"

#include <QPushButton>

#include "TovikKit/looks/Skinned.h"

namespace tovik::Skinned {

QColor readableText(const QColor& colour, const QWidget* widget, double contrast) {
  const auto rgb = [](const QColor& c) { return RGB{c.redF(), c.greenF(), c.blueF()}; };
  RGB ink = rgb(colour);
  const QColor under = background(widget);
  for (QColor ground : {under, surface(widget)}) {
    // A see-through surface (a card's tint) is read as it is drawn: over the background.
    if (ground.alphaF() < 1) {
      const double a = ground.alphaF();
      // Each channel is a weighted mean: a surface red of 1.0 at alpha 0.1 over a background red
      // of 0.2 gives 0.28.
      ground = QColor::fromRgbF(float(ground.redF() * a + under.redF() * (1 - a)),
                                float(ground.greenF() * a + under.greenF() * (1 - a)),
                                float(ground.blueF() * a + under.blueF() * (1 - a)));
    }
    ink = ink.readable(rgb(ground), contrast);
  }
  QColor out = toQColor(ink);
  // RGB carries no alpha, so the caller's is put back; the contrast was worked out for the opaque
  // ink.
  out.setAlphaF(colour.alphaF());
  return out;
}

QColor accentText(const QWidget* widget) { return readableText(accent(widget), widget); }

void dressProminent(QPushButton* button, const QWidget* from) {
  const QColor on = onAccent(from);
  const QColor bright = accent(from);
  const QColor fill = toQColor(RGB{bright.redF(), bright.greenF(), bright.blueF()}.readable(
      {on.redF(), on.greenF(), on.blueF()}, 5.0));
  QColor dim = fill;
  dim.setAlphaF(0.4f);
  button->setStyleSheet(
      QStringLiteral("QPushButton { background: %1; color: %2; border: 2px solid transparent; border-radius: 6px; "
                     "padding: 2px 12px; font-weight: 600; } QPushButton:focus { border-color: %3; } "
                     "QPushButton:disabled { background: %4; }")
          .arg(fill.name(), on.name(), primaryText(from).name(), dim.name(QColor::HexArgb)));
}

QColor ink(TextInk ink, const QWidget* widget) {
  switch (ink) {
    case TextInk::primary: return primaryText(widget);
    case TextInk::secondary: return secondaryText(widget);
    case TextInk::accent: return accentText(widget);
  }
  return primaryText(widget);
}

}  // namespace tovik::Skinned
