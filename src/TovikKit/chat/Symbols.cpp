#include "TovikKit/chat/Symbols.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace tovik::Symbols {

namespace {

void lockShape(QPainter& p, const QRectF& b, bool open, bool filled, const QColor& c) {
  const double w = b.width();
  const QRectF body(b.left() + w * 0.18, b.top() + w * 0.45, w * 0.64, w * 0.48);
  QPen pen(c, std::max(1.2, w * 0.1));
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  QPainterPath shackle;
  const double sx = b.left() + w * 0.3;
  const double sw = w * 0.4;
  shackle.moveTo(sx, body.top());
  shackle.lineTo(sx, b.top() + w * 0.28);
  shackle.arcTo(QRectF(sx, b.top() + w * 0.08, sw, sw * 0.9), 180, -180);
  shackle.lineTo(sx + sw, open ? b.top() + w * 0.3 : body.top());
  if (open) shackle.translate(w * 0.14, -w * 0.04);
  p.drawPath(shackle);
  p.setBrush(filled ? QBrush(c) : Qt::NoBrush);
  p.drawRoundedRect(body, w * 0.08, w * 0.08);
}

}  // namespace

void draw(QPainter& p, const QRectF& b, std::string_view name, const QColor& c) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const double w = std::min(b.width(), b.height());
  const QRectF box(b.center().x() - w / 2, b.center().y() - w / 2, w, w);
  QPen pen(c, std::max(1.2, w * 0.09), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const auto at = [&](double x, double y) { return QPointF(box.left() + x * w, box.top() + y * w); };

  if (name == "lock.fill" || name == "lock") {
    lockShape(p, box, false, name == "lock.fill", c);
  } else if (name == "lock.open") {
    lockShape(p, box, true, false, c);
  } else if (name == "plus") {
    p.drawLine(at(0.5, 0.18), at(0.5, 0.82));
    p.drawLine(at(0.18, 0.5), at(0.82, 0.5));
  } else if (name == "paperclip") {
    QPainterPath clip;
    clip.moveTo(at(0.62, 0.3));
    clip.lineTo(at(0.62, 0.72));
    clip.arcTo(QRectF(at(0.3, 0.56), QSizeF(w * 0.32, w * 0.32)), 0, -180);
    clip.lineTo(at(0.3, 0.22));
    clip.arcTo(QRectF(at(0.3, 0.08), QSizeF(w * 0.44, w * 0.3)), 180, -180);
    clip.lineTo(at(0.74, 0.7));
    p.drawPath(clip);
  } else if (name.starts_with("speaker")) {
    QPainterPath cone;
    cone.moveTo(at(0.12, 0.38));
    cone.lineTo(at(0.3, 0.38));
    cone.lineTo(at(0.5, 0.2));
    cone.lineTo(at(0.5, 0.8));
    cone.lineTo(at(0.3, 0.62));
    cone.lineTo(at(0.12, 0.62));
    cone.closeSubpath();
    p.setBrush(c);
    p.drawPath(cone);
    p.setBrush(Qt::NoBrush);
    if (name == "speaker.slash") {
      p.drawLine(at(0.62, 0.36), at(0.88, 0.64));
      p.drawLine(at(0.88, 0.36), at(0.62, 0.64));
    } else {
      p.drawArc(QRectF(at(0.4, 0.32), QSizeF(w * 0.3, w * 0.36)), -60 * 16, 120 * 16);
      p.drawArc(QRectF(at(0.36, 0.18), QSizeF(w * 0.52, w * 0.64)), -60 * 16, 120 * 16);
    }
  } else if (name.starts_with("mic")) {
    const QRectF capsule(at(0.36, 0.1), QSizeF(w * 0.28, w * 0.48));
    p.setBrush(name == "mic.fill" ? QBrush(c) : Qt::NoBrush);
    p.drawRoundedRect(capsule, w * 0.14, w * 0.14);
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(at(0.24, 0.3), QSizeF(w * 0.52, w * 0.44)), 180 * 16, 180 * 16);
    p.drawLine(at(0.5, 0.74), at(0.5, 0.9));
  } else if (name == "brain") {
    p.drawEllipse(QRectF(at(0.14, 0.2), QSizeF(w * 0.4, w * 0.6)));
    p.drawEllipse(QRectF(at(0.46, 0.2), QSizeF(w * 0.4, w * 0.6)));
    p.drawLine(at(0.5, 0.24), at(0.5, 0.76));
  } else if (name == "arrow.down") {
    p.drawLine(at(0.5, 0.16), at(0.5, 0.82));
    p.drawLine(at(0.24, 0.56), at(0.5, 0.82));
    p.drawLine(at(0.76, 0.56), at(0.5, 0.82));
  } else if (name == "xmark.circle.fill") {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 153));
    p.drawEllipse(box);
    p.setPen(QPen(Qt::white, std::max(1.2, w * 0.1), Qt::SolidLine, Qt::RoundCap));
    p.drawLine(at(0.34, 0.34), at(0.66, 0.66));
    p.drawLine(at(0.66, 0.34), at(0.34, 0.66));
  } else if (name == "checkmark") {
    p.drawLine(at(0.18, 0.52), at(0.42, 0.76));
    p.drawLine(at(0.42, 0.76), at(0.84, 0.26));
  } else if (name == "arrow.left.arrow.right") {
    p.drawLine(at(0.15, 0.35), at(0.85, 0.35));
    p.drawLine(at(0.15, 0.35), at(0.32, 0.2));
    p.drawLine(at(0.15, 0.65), at(0.85, 0.65));
    p.drawLine(at(0.85, 0.65), at(0.68, 0.8));
  } else if (name.starts_with("doc") || name == "photo" || name == "tray.and.arrow.down") {
    if (name == "photo") {
      p.drawRoundedRect(QRectF(at(0.12, 0.2), QSizeF(w * 0.76, w * 0.6)), w * 0.08, w * 0.08);
      p.drawLine(at(0.2, 0.7), at(0.42, 0.46));
      p.drawLine(at(0.42, 0.46), at(0.58, 0.62));
      p.drawLine(at(0.58, 0.62), at(0.68, 0.52));
      p.drawLine(at(0.68, 0.52), at(0.8, 0.66));
    } else if (name == "tray.and.arrow.down") {
      p.drawLine(at(0.5, 0.1), at(0.5, 0.58));
      p.drawLine(at(0.32, 0.42), at(0.5, 0.58));
      p.drawLine(at(0.68, 0.42), at(0.5, 0.58));
      p.drawPolyline(QPolygonF({at(0.14, 0.6), at(0.14, 0.86), at(0.86, 0.86), at(0.86, 0.6)}));
    } else {
      p.drawRoundedRect(QRectF(at(0.22, 0.1), QSizeF(w * 0.56, w * 0.8)), w * 0.06, w * 0.06);
      for (double y : {0.32, 0.48, 0.64}) p.drawLine(at(0.34, y), at(0.66, y));
      if (name == "doc.text.magnifyingglass") p.drawEllipse(QRectF(at(0.5, 0.5), QSizeF(w * 0.3, w * 0.3)));
    }
  } else if (name == "gearshape.2") {
    p.drawEllipse(QRectF(at(0.22, 0.22), QSizeF(w * 0.56, w * 0.56)));
    p.drawEllipse(QRectF(at(0.4, 0.4), QSizeF(w * 0.2, w * 0.2)));
    for (int i = 0; i < 8; ++i) {
      p.save();
      p.translate(box.center());
      p.rotate(45.0 * i);
      p.drawLine(QPointF(0, -w * 0.28), QPointF(0, -w * 0.4));
      p.restore();
    }
  } else {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QRectF(at(0.3, 0.3), QSizeF(w * 0.4, w * 0.4)));
  }
  p.restore();
}

QIcon icon(std::string_view name, const QColor& colour, int size) {
  const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
  QPixmap pixmap(QSize(size, size) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  draw(painter, QRectF(0, 0, size, size), name, colour);
  painter.end();
  return QIcon(pixmap);
}

}  // namespace tovik::Symbols
