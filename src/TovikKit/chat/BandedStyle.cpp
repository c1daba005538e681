#include "TovikKit/chat/BandedStyle.h"

#include <QPainter>
#include <QStyleOptionComplex>
#include <QWidget>

#include <algorithm>

namespace tovik {

namespace {

// Whether every pixel is wholly drawn or wholly left: only then does laying the picture over
// what lies beneath give what drawing there directly gives.
bool opaqueOrClear(const QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const int alpha = qAlpha(line[x]);
      if (alpha != 0 && alpha != 255) return false;
    }
  }
  return true;
}

}  // namespace

void BandedStyle::apply(QWidget* widget) {
  // No base given: the application's style, followed when it changes.
  auto* style = new BandedStyle;
  style->setParent(widget);
  widget->setStyle(style);
}

void BandedStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                     const QWidget* widget) const {
  const QRect whole = option->rect;
  const qreal ratio = painter->device() ? std::max(painter->device()->devicePixelRatio(), 1.0) : 1.0;
  const int band = std::max(8, static_cast<int>(kBand / ratio));
  if (control != CC_ScrollBar || whole.height() <= band || painter->opacity() != 1.0 ||
      painter->deviceTransform().type() > QTransform::TxTranslate) {
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    return;
  }
  const int count = (whole.height() + band - 1) / band;
  m_bands.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const int top = whole.top() + i * band;
    const QSize size(whole.width(), std::min(band, whole.bottom() + 1 - top));
    QImage& picture = m_bands[static_cast<size_t>(i)];
    if (picture.size() != size * ratio || picture.devicePixelRatio() != ratio) {
      picture = QImage(size * ratio, QImage::Format_ARGB32_Premultiplied);
      picture.setDevicePixelRatio(ratio);
    }
    picture.fill(Qt::transparent);
    QPainter part(&picture);
    part.setRenderHints(painter->renderHints());
    part.setPen(painter->pen());
    part.setBrush(painter->brush());
    part.setFont(painter->font());
    part.setBrushOrigin(painter->brushOrigin() - QPointF(whole.left(), top));
    part.translate(-whole.left(), -top);
    QProxyStyle::drawComplexControl(control, option, &part, widget);
    part.end();
    if (!opaqueOrClear(picture)) {
      QProxyStyle::drawComplexControl(control, option, painter, widget);
      return;
    }
  }
  for (int i = 0; i < count; ++i) painter->drawImage(QPoint(whole.left(), whole.top() + i * band), m_bands[static_cast<size_t>(i)]);
}

}  // namespace tovik
