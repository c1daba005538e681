/*
 * Paints a named symbol into a transparent square pixmap. pixmap() sets up the painter and picks
 * the branch by name, and calendar() serves both calendar symbols. Shapes are measured as
 * fractions of the box, so they scale with the size asked for.
 */
#include "TovikKit/planner/PlannerSymbols.h"

#include <QPainter>
#include <QPainterPath>

namespace tovik::PlannerSymbols {
namespace {

void calendar(QPainter& p, const QRectF& b, const QColor& c) {
  // The page is inset to leave room for the pen's width and for the two rings, which start above
  // its top edge and end below it.
  QRectF page = b.adjusted(b.width() * 0.08, b.height() * 0.14, -b.width() * 0.08, -b.height() * 0.06);
  p.setPen(QPen(c, b.width() * 0.09));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(page, b.width() * 0.12, b.width() * 0.12);
  p.fillRect(QRectF(page.left(), page.top(), page.width(), page.height() * 0.24), c);
  p.setPen(QPen(c, b.width() * 0.1, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(b.left() + b.width() * 0.32, b.top() + b.height() * 0.06),
             QPointF(b.left() + b.width() * 0.32, b.top() + b.height() * 0.22));
  p.drawLine(QPointF(b.left() + b.width() * 0.68, b.top() + b.height() * 0.06),
             QPointF(b.left() + b.width() * 0.68, b.top() + b.height() * 0.22));
  qreal dot = b.width() * 0.1;
  for (int row = 0; row < 2; ++row) {
    for (int col = 0; col < 3; ++col) {
      // Two rows of three day marks, starting at 20, 45 and 70 percent of the page's width.
      p.fillRect(QRectF(page.left() + page.width() * (0.2 + col * 0.25), page.top() + page.height() * (0.45 + row * 0.25),
                        dot, dot),
                 c);
    }
  }
}

}  // namespace

QPixmap pixmap(std::string_view name, const QColor& colour, int size, qreal ratio) {
  // Size 16 at ratio 2 allocates 32 by 32 real pixels. With the ratio set before the painter
  // opens, the drawing code still works in 0 to 16.
  QPixmap out(QSize(size, size) * ratio);
  out.setDevicePixelRatio(ratio);
  // A new pixmap's content is undefined, so it must be cleared before drawing.
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  QRectF b(0, 0, size, size);
  if (name == "bell.fill") {
    QPainterPath bell;
    qreal w = b.width(), h = b.height();
    bell.moveTo(w * 0.5, h * 0.1);
    bell.cubicTo(w * 0.78, h * 0.1, w * 0.8, h * 0.35, w * 0.8, h * 0.5);
    bell.lineTo(w * 0.8, h * 0.65);
    bell.lineTo(w * 0.92, h * 0.78);
    bell.lineTo(w * 0.08, h * 0.78);
    bell.lineTo(w * 0.2, h * 0.65);
    bell.lineTo(w * 0.2, h * 0.5);
    bell.cubicTo(w * 0.2, h * 0.35, w * 0.22, h * 0.1, w * 0.5, h * 0.1);
    p.fillPath(bell, colour);
    p.setBrush(colour);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(w * 0.5, h * 0.86), w * 0.11, h * 0.09);
  } else if (name == "calendar") {
    calendar(p, b, colour);
  } else if (name == "calendar.badge.exclamationmark") {
    // Drawn at 80 percent in the upper left, leaving the lower right corner for the badge.
    calendar(p, b.adjusted(0, 0, -b.width() * 0.2, -b.height() * 0.2), colour);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    QPointF centre(b.width() * 0.76, b.height() * 0.76);
    p.drawEllipse(centre, b.width() * 0.24, b.height() * 0.24);
    // Clear mode erases to transparent whatever the colour, so the exclamation mark is a hole
    // through the badge. The badge must be painted first, and the ellipse below is cut the same
    // way.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.fillRect(QRectF(centre.x() - b.width() * 0.035, centre.y() - b.height() * 0.15, b.width() * 0.07,
                      b.height() * 0.18),
               Qt::black);
    p.drawEllipse(QPointF(centre.x(), centre.y() + b.height() * 0.12), b.width() * 0.04, b.height() * 0.04);
  } else if (name == "chevron.right") {
    p.setPen(QPen(colour, b.width() * 0.14, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPolygonF chevron{QPointF(b.width() * 0.36, b.height() * 0.18), QPointF(b.width() * 0.68, b.height() * 0.5),
                      QPointF(b.width() * 0.36, b.height() * 0.82)};
    p.drawPolyline(chevron);
  } else if (name == "xmark") {
    p.setPen(QPen(colour, b.width() * 0.12, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(b.width() * 0.22, b.height() * 0.22), QPointF(b.width() * 0.78, b.height() * 0.78));
    p.drawLine(QPointF(b.width() * 0.78, b.height() * 0.22), QPointF(b.width() * 0.22, b.height() * 0.78));
  } else {
    // An unknown name gives a plain dot instead of an empty picture.
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(b.center(), b.width() * 0.2, b.height() * 0.2);
  }
  return out;
}

}  // namespace tovik::PlannerSymbols
