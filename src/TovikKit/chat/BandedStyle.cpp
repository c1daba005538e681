#include "TovikKit/chat/BandedStyle.h"

#include <QApplication>
#include <QDataStream>
#include <QIODevice>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionSlider>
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

// Room around the handle where its edge or shade may reach.
constexpr int kHandleReach = 8;

}  // namespace

void BandedStyle::apply(QWidget* widget) {
  // A style of the application's own kind, made for it (the proxy deletes its base); a style
  // that cannot be made by its name is left to draw the bar as it is.
  QStyle* base = QStyleFactory::create(QApplication::style()->name());
  if (!base) return;
  auto* style = new BandedStyle(base);
  style->setParent(widget);
  widget->setStyle(style);
}

void BandedStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                     const QWidget* widget) const {
  const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
  const QRect whole = option->rect;
  const qreal ratio = painter->device() ? std::max(painter->device()->devicePixelRatio(), 1.0) : 1.0;
  const int band = std::max(8, static_cast<int>(kBand / ratio));
  // Only a plain move, and the device's own scale: anything else would not copy exactly.
  const QTransform place = painter->deviceTransform();
  const bool plain = place.type() <= QTransform::TxScale && place.m11() == ratio && place.m22() == ratio;
  m_inBands = false;
  if (control != CC_ScrollBar || !bar || whole.height() <= band || painter->opacity() != 1.0 || !plain) {
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    return;
  }
  // Everything the drawing is made from but where the handle is: that is told by the handle's
  // place within the band, and whether the bar is at either end.
  const QRect handle = subControlRect(control, option, SC_ScrollBarSlider, widget);
  QByteArray common;
  {
    QDataStream out(&common, QIODevice::WriteOnly);
    out << whole << static_cast<int>(option->state) << static_cast<int>(option->subControls)
        << static_cast<int>(option->activeSubControls) << option->palette.cacheKey()
        << static_cast<int>(option->direction) << static_cast<int>(bar->orientation) << bar->upsideDown
        << (bar->sliderValue == bar->minimum) << (bar->sliderValue == bar->maximum) << (bar->minimum == bar->maximum)
        << ratio << static_cast<int>(painter->renderHints()) << painter->pen() << painter->brush() << painter->font()
        << painter->brushOrigin() << reinterpret_cast<quintptr>(baseStyle());
  }
  // A style that left some band see-through in this state is not asked for bands again in it.
  if (common == m_seeThrough) {
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    return;
  }
  const int count = (whole.height() + band - 1) / band;
  m_bands.resize(static_cast<size_t>(count));
  // Bands outside what is being painted are neither drawn nor copied: after a step of the
  // handle only a band or two is.
  const QRegion painted = painter->paintEngine() ? painter->paintEngine()->systemClip() : QRegion();
  const auto outside = [&](const QRect& area) {
    return !painted.isEmpty() && !painted.intersects(place.mapRect(QRectF(area)).toAlignedRect());
  };
  for (int i = 0; i < count; ++i) {
    const int top = whole.top() + i * band;
    const QRect area(whole.left(), top, whole.width(), std::min(band, whole.bottom() + 1 - top));
    if (outside(area)) continue;
    QByteArray key = common;
    {
      QDataStream out(&key, QIODevice::Append);
      out << area << handle.intersected(area.adjusted(0, -kHandleReach, 0, kHandleReach));
    }
    Band& kept = m_bands[static_cast<size_t>(i)];
    if (kept.key == key) continue;
    kept.key.clear();
    if (kept.picture.size() != area.size() * ratio || kept.picture.devicePixelRatio() != ratio) {
      kept.picture = QImage(area.size() * ratio, QImage::Format_ARGB32_Premultiplied);
      kept.picture.setDevicePixelRatio(ratio);
    }
    kept.picture.fill(Qt::transparent);
    QPainter part(&kept.picture);
    part.setRenderHints(painter->renderHints());
    part.setPen(painter->pen());
    part.setBrush(painter->brush());
    part.setFont(painter->font());
    part.setBrushOrigin(painter->brushOrigin() - QPointF(area.topLeft()));
    part.translate(-area.topLeft());
    QProxyStyle::drawComplexControl(control, option, &part, widget);
    part.end();
    ++m_drawn;
    if (!opaqueOrClear(kept.picture)) {
      m_seeThrough = common;
      QProxyStyle::drawComplexControl(control, option, painter, widget);
      return;
    }
    kept.key = std::move(key);
  }
  for (int i = 0; i < count; ++i) {
    const int top = whole.top() + i * band;
    if (outside(QRect(whole.left(), top, whole.width(), std::min(band, whole.bottom() + 1 - top)))) continue;
    painter->drawImage(QPoint(whole.left(), top), m_bands[static_cast<size_t>(i)].picture);
  }
  m_inBands = true;
}

QRegion BandedStyle::bandsAround(const QRect& whole, const QRect& from, const QRect& to, qreal ratio) {
  const int band = std::max(8, static_cast<int>(kBand / std::max(ratio, 1.0)));
  QRegion bands;
  for (const QRect& handle : {from, to}) {
    const QRect reach = handle.adjusted(0, -kHandleReach, 0, kHandleReach) & whole;
    if (reach.isEmpty()) continue;
    const int first = (reach.top() - whole.top()) / band;
    const int last = (reach.bottom() - whole.top()) / band;
    const int top = whole.top() + first * band;
    bands += QRect(whole.left(), top, whole.width(), std::min(whole.bottom() + 1, whole.top() + (last + 1) * band) - top);
  }
  return bands;
}

QRect BandedScrollBar::handle() const {
  QStyleOptionSlider option;
  initStyleOption(&option);
  return style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
}

bool BandedScrollBar::betweenEnds() const {
  return orientation() == Qt::Vertical && value() != minimum() && value() != maximum() &&
         dynamic_cast<const BandedStyle*>(style());
}

void BandedScrollBar::sliderChange(SliderChange change) {
  // Only a move between the ends from a bar drawn so: at an end the style may draw its ends
  // otherwise.
  if (change != SliderValueChange || m_drawn.isNull() || !betweenEnds()) {
    m_drawn = QRect();
    QScrollBar::sliderChange(change);
    return;
  }
  const QRect now = handle();
  if (now != m_drawn) update(BandedStyle::bandsAround(rect(), m_drawn, now, devicePixelRatioF()));
}

void BandedScrollBar::paintEvent(QPaintEvent* event) {
  QScrollBar::paintEvent(event);
  const auto* banded = dynamic_cast<const BandedStyle*>(style());
  const QRect now = handle();
  // The bar on screen shows this handle all over once every band it changes has been drawn
  // again; otherwise it is not known, and the next step draws the bar whole.
  const auto covers = [event](const QRegion& region) { return (region - event->region()).isEmpty(); };
  const bool whole = covers(rect()) ||
                     (!m_drawn.isNull() &&
                      (m_drawn == now || covers(BandedStyle::bandsAround(rect(), m_drawn, now, devicePixelRatioF()))));
  m_drawn = banded && banded->drewInBands() && whole && betweenEnds() ? now : QRect();
}

}  // namespace tovik
