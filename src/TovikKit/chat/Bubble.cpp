#include "TovikKit/chat/Bubble.h"

#include <QDateTime>
#include <QPainter>
#include <QPaintEvent>
#include <QPainterPath>
#include <QPixmapCache>
#include <QResizeEvent>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "TovikKit/chat/ChatLook.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/looks/PlainText.h"

namespace tovik {

namespace {

QPainterPath outline(const QRectF& r, const std::array<double, 4>& c) {
  QPainterPath path;
  path.moveTo(r.left() + c[0], r.top());
  path.lineTo(r.right() - c[1], r.top());
  path.arcTo(QRectF(r.right() - 2 * c[1], r.top(), 2 * c[1], 2 * c[1]), 90, -90);
  path.lineTo(r.right(), r.bottom() - c[2]);
  path.arcTo(QRectF(r.right() - 2 * c[2], r.bottom() - 2 * c[2], 2 * c[2], 2 * c[2]), 0, -90);
  path.lineTo(r.left() + c[3], r.bottom());
  path.arcTo(QRectF(r.left(), r.bottom() - 2 * c[3], 2 * c[3], 2 * c[3]), 270, -90);
  path.lineTo(r.left(), r.top() + c[0]);
  path.arcTo(QRectF(r.left(), r.top(), 2 * c[0], 2 * c[0]), 180, -90);
  path.closeSubpath();
  return path;
}

// A rounded shape: its corners, its fill and, when it has one, its 1-wide outline (drawn on
// the half pixel, inside the shape's rectangle).
struct Shape {
  std::array<double, 4> corners;
  QColor fill;
  std::optional<QColor> stroke;
};

void drawShape(QPainter& painter, const QRectF& area, const Shape& shape) {
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF r = shape.stroke ? area.adjusted(0.5, 0.5, -0.5, -0.5) : area;
  const QPainterPath path = outline(r, shape.corners);
  painter.fillPath(path, shape.fill);
  if (shape.stroke) {
    painter.setPen(QPen(*shape.stroke, 1));
    painter.drawPath(path);
  }
}

// Middle rows drawn from the kept picture at a time.
constexpr int kBand = 64;

// Paints `shape` over `size` at the painter's origin, the part `shown` asks for. Every row
// between the top corners and the bottom ones is alike, so the shape is drawn once with a
// middle of kBand rows and kept; a paint copies its top, as many middle bands as the height
// asks for, and its bottom. Filled and stroked afresh at every paint, a tall bubble had every
// one of its rows walked again at each scroll step (and Qt hands a fill of so many rows to
// its thread pool, whose wake-ups cost more than the fill).
void paintShape(QPainter& painter, QSize size, const QRegion& shown, qreal ratio, const Shape& shape) {
  const int w = size.width();
  const int h = size.height();
  if (w <= 0 || h <= 0) return;
  const double inset = shape.stroke ? 0.5 : 0.0;
  const int top = static_cast<int>(std::ceil(std::max(shape.corners[0], shape.corners[1]) + inset)) + 1;
  const int bottom = static_cast<int>(std::ceil(std::max(shape.corners[2], shape.corners[3]) + inset)) + 1;
  // Pixel rows map to device rows one to one only at a whole ratio; otherwise draw it.
  if (ratio != std::floor(ratio)) {
    const QRect exposed = shown.boundingRect();
    // Only a band around what is shown, its cut edges outside it.
    const int reach = std::max(top, bottom) + 4;
    const int from = std::max(0, exposed.top() - reach);
    const int to = std::min(h, exposed.bottom() + 1 + reach);
    painter.save();
    drawShape(painter, QRectF(0, from, w, to - from), shape);
    painter.restore();
    return;
  }
  const bool split = h > top + bottom;
  const int drawnHeight = split ? top + kBand + bottom : h;
  // Written in one go, the doubles exactly in hexadecimal: every bubble in view asks at every
  // scroll step, and a key of ten arguments put in one at a time cost more than its copy.
  char text[200];
  const int length = std::snprintf(text, sizeof text, "tovik-shape %dx%d %a %x %x %d %a %a %a %a", w, drawnHeight,
                                   static_cast<double>(ratio), shape.fill.rgba(), shape.stroke ? shape.stroke->rgba() : 0u,
                                   shape.stroke ? 1 : 0, shape.corners[0], shape.corners[1], shape.corners[2], shape.corners[3]);
  const QString key = QString::fromLatin1(text, std::clamp(length, 0, static_cast<int>(sizeof text) - 1));
  QPixmap picture;
  if (!QPixmapCache::find(key, &picture)) {
    picture = QPixmap(QSize(w, drawnHeight) * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    QPainter inside(&picture);
    drawShape(inside, QRectF(0, 0, w, drawnHeight), shape);
    inside.end();
    QPixmapCache::insert(key, picture);
  }
  // One rectangle of what is shown at a time, each under a plain clip: after a scroll step
  // over a gradient only a bubble's thin edges may be asked for, and a copy under a clip of
  // several rectangles is blended in slices on every thread of the painter's pool.
  // Short of a band, the many small rectangles of a bubble's rim (what a step over a backdrop
  // that stays put draws again of an opaque bubble) are copied under one clip of them all: a
  // copy and a clip each cost more than the few pixels of such a rectangle, and so few rows
  // wake no pool.
  const QRect bounds = shown.boundingRect();
  const bool oneClip = shown.rectCount() > 1 && bounds.height() <= kBand;
  if (oneClip) painter.setClipRegion(shown);
  for (const QRect& exposed : oneClip ? QRegion(bounds) : shown) {
    const int left = std::max(0, exposed.left());
    const int right = std::min(w, exposed.right() + 1);
    if (right <= left) continue;
    if (shown.rectCount() > 1 && !oneClip) painter.setClipRect(exposed);
    // Rows [from, to) of the shape, from the picture's rows starting at `source`.
    auto copy = [&](int from, int to, int source) {
      from = std::max(from, exposed.top());
      to = std::min(to, exposed.bottom() + 1);
      if (to <= from) return;
      painter.drawPixmap(QRectF(left, from, right - left, to - from), picture,
                         QRectF(left * ratio, (source + from) * ratio, (right - left) * ratio, (to - from) * ratio));
    };
    if (!split) {
      copy(0, h, 0);
      continue;
    }
    copy(0, top, 0);
    for (int y = std::max(top, exposed.top()); y < std::min(h - bottom, exposed.bottom() + 1); y += kBand) {
      copy(y, std::min(y + kBand, h - bottom), top - y);
    }
    copy(h - bottom, h, drawnHeight - h);
  }
  if (shown.rectCount() > 1) painter.setClipping(false);
}

}  // namespace

namespace BubbleLook {

QMargins padding(SkinDensity density) {
  switch (density) {
    case SkinDensity::compact: return QMargins(8, 5, 8, 5);
    case SkinDensity::regular: return QMargins(10, 7, 10, 7);
    case SkinDensity::roomy: return QMargins(13, 9, 13, 9);
  }
  return QMargins(10, 7, 10, 7);
}

int faceGap(SkinDensity density) { return padding(density).top(); }

int rowSpacing(SkinDensity density) {
  switch (density) {
    case SkinDensity::compact: return 6;
    case SkinDensity::regular: return 10;
    case SkinDensity::roomy: return 14;
  }
  return 10;
}

QColor accent(const QWidget* widget) { return Skinned::accent(widget); }

std::optional<QColor> faceBackground(const QWidget* widget) {
  const Skin& skin = Skinned::of(widget);
  if (!skin.background) return std::nullopt;
  return toQColor(*skin.background);
}

QColor surface(const QWidget* widget) {
  const Skin& skin = Skinned::of(widget);
  if (skin.surface) return toQColor(*skin.surface);
  return primary(widget, 0.07);
}

QColor primary(const QWidget* widget, double opacity) {
  QColor c = Skinned::primaryText(widget);
  c.setAlphaF(static_cast<float>(opacity));
  return c;
}

void paintCard(QWidget* widget, double maxRadius, double opacity) {
  QPainter painter(widget);
  const double radius = std::min({Skinned::of(widget).radius, maxRadius, widget->width() / 2.0, widget->height() / 2.0});
  paintShape(painter, widget->size(), QRegion(widget->rect()), widget->devicePixelRatioF(),
             Shape{{radius, radius, radius, radius}, primary(widget, opacity), std::nullopt});
}

QLabel* caption(const QString& text, QWidget* parent) {
  auto* label = PlainText::label(text, parent);
  label->setFont(Skinned::textFont(TextStyle::caption, label->font()));
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, Skinned::secondaryText(parent));
  label->setPalette(p);
  return label;
}

}  // namespace BubbleLook

BubbleFrame::BubbleFrame(bool mine, QWidget* parent) : QWidget(parent), m_mine(mine), m_column(new QVBoxLayout(this)) {
  m_column->setSpacing(6);
  // A bubble that grows (a streaming reply) draws only its new bottom; see resizeEvent.
  setAttribute(Qt::WA_StaticContents);
  // No alignment of the whole column: the bubble is as tall as its content for its width,
  // and an aligned column would go by the content's width-blind size hints instead.
  restyle();
}

void BubbleFrame::restyle() { m_column->setContentsMargins(BubbleLook::padding(Skinned::of(this).density)); }

void BubbleFrame::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ParentChange) restyle();
}

bool BubbleFrame::event(QEvent* event) {
  if (event->type() == Skinned::changeEventType()) {
    restyle();
    update();
  }
  return QWidget::event(event);
}

std::array<double, 4> BubbleFrame::corners(QSize size) const {
  const Skin& skin = Skinned::of(this);
  const QRectF r = QRectF(QPointF(0, 0), size).adjusted(0.5, 0.5, -0.5, -0.5);
  return BubbleOutline::corners(skin.bubble, skin.radius, m_mine, r.width(), r.height());
}

void BubbleFrame::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Qt draws only the part a taller bubble adds; its old bottom edge becomes middle, so
  // that is drawn again too. Any other change of size draws all of it.
  const QSize before = event->oldSize();
  const QSize now = event->size();
  const auto was = corners(before);
  if (before.width() != now.width() || before.height() <= 0 || now.height() < before.height() || was != corners(now)) {
    update();
    return;
  }
  const int bottom = static_cast<int>(std::ceil(std::max(was[2], was[3]) + 0.5)) + 2;
  const int from = std::max(0, before.height() - bottom);
  update(QRect(0, from, now.width(), now.height() - from));
}

void BubbleFrame::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  Shape shape{corners(size()),
              m_mine ? BubbleLook::accent(this) : BubbleLook::surface(this),
              m_mine ? BubbleLook::accent(this) : BubbleLook::primary(this, 0.06)};
  if (m_mine) {
    shape.fill.setAlphaF(0.2f);
    shape.stroke->setAlphaF(0.25f);
  }
  paintShape(painter, size(), event->region(), devicePixelRatioF(), shape);
}

QRegion BubbleFrame::opaqueInterior() const {
  if (m_mine) return {};
  const QColor fill = BubbleLook::surface(this);
  if (fill.alpha() != 255) return {};
  const QSize now = size();
  const auto c = corners(now);
  const QRect content = rect().marginsRemoved(m_column->contentsMargins());
  if (now == m_interiorSize && c == m_interiorCorners && fill.rgba() == m_interiorFill && content == m_interiorContent) {
    return m_interior;
  }
  m_interiorContent = content;
  m_interiorSize = now;
  m_interiorCorners = c;
  m_interiorFill = fill.rgba();
  m_interior = QRegion();
  // The outline runs on the half pixel inside the rectangle, 1 wide and smoothed: a pixel is
  // the fill's alone from 1.5 inside that line. Near a corner, when its farthest point from
  // the arc's centre lies that far inside the arc.
  const int w = now.width();
  const int h = now.height();
  constexpr double kClear = 1.5;
  constexpr int kEdge = 2;
  const QRectF r = QRectF(0, 0, w, h).adjusted(0.5, 0.5, -0.5, -0.5);
  // How far along a row a corner's arc reaches in: `dy` is the row's farthest distance from
  // the arc's centre, up or down; 0 when the row is past the centre.
  const auto reach = [&](double radius, double dy) {
    if (dy <= 0) return 0.0;
    const double clear = radius - kClear;
    if (clear <= dy) return radius;  // clear only past the centre
    return radius - std::sqrt(clear * clear - dy * dy);
  };
  // The exact pixels, row by row.
  std::vector<std::pair<int, int>> spans;
  for (int y = kEdge; y < h - kEdge; ++y) {
    // Top corners: the pixel's top edge; bottom ones: its bottom edge.
    const double inLeft = std::max(reach(c[0], r.top() + c[0] - y), reach(c[3], (y + 1) - (r.bottom() - c[3])));
    const double inRight = std::max(reach(c[1], r.top() + c[1] - y), reach(c[2], (y + 1) - (r.bottom() - c[2])));
    spans.emplace_back(std::max(kEdge, static_cast<int>(std::ceil(r.left() + inLeft))),
                       std::min(w - kEdge, static_cast<int>(std::floor(r.right() - inRight))));
  }
  const auto exact = [&] {
    QRegion region;
    int from = -1;
    for (int i = 0; i <= static_cast<int>(spans.size()); ++i) {
      if (from >= 0 && i < static_cast<int>(spans.size()) && spans[i] == spans[from]) continue;
      if (from >= 0 && spans[from].first < spans[from].second) {
        region += QRect(spans[from].first, kEdge + from, spans[from].second - spans[from].first, i - from);
      }
      from = i;
    }
    return region;
  };
  // Every widget painted after a scroll step is clipped to what is stale, which a staircase
  // at each corner made of dozens of rectangles: every fill and glyph then went the painter's
  // slow way. A few rectangles instead: the widest rows, each corner band cut where its
  // outermost row is clear, and what the column inside holds, which lies clear of the arcs.
  // The corners' slivers left out are only backdrop and outline, drawn anyway.
  // The widest rows: all of them between the corners, or where a short bubble's corners meet.
  const auto widest = std::max_element(spans.begin(), spans.end(), [](const auto& a, const auto& b) {
    return a.second - a.first < b.second - b.first;
  });
  const QRegion exactRegion = exact();
  if (widest == spans.end() || widest->second <= widest->first) {
    m_interior = exactRegion;
    return m_interior;
  }
  const std::pair<int, int> full = *widest;
  const auto first = std::find(spans.begin(), spans.end(), full);
  const auto last = std::find(spans.rbegin(), spans.rend(), full).base();
  if (!std::all_of(first, last, [&](const auto& span) { return span == full; }) ||
      !(QRegion(content) - exactRegion).isEmpty()) {
    m_interior = exactRegion;
    return m_interior;
  }
  const int top = kEdge + static_cast<int>(first - spans.begin());
  const int bottom = kEdge + static_cast<int>(last - spans.begin());
  m_interior = QRect(full.first, top, full.second - full.first, bottom - top);
  const auto band = [&](auto from, auto to, int y) {
    int left = full.first;
    int right = full.second;
    for (auto it = from; it != to; ++it) {
      left = std::max(left, it->first);
      right = std::min(right, it->second);
    }
    if (left < right && from != to) m_interior += QRect(left, y, right - left, static_cast<int>(to - from));
  };
  band(spans.begin(), first, kEdge);
  band(last, spans.end(), bottom);
  m_interior += content;
  return m_interior;
}

BubbleFace::BubbleFace(bool thinking, QWidget* parent) : QWidget(parent), m_thinking(thinking) {
  setFixedSize(kSize, kSize);
  // Decoration beside the reply, left unnamed so screen readers pass it by: a name here would
  // be one assistant's for every assistant's replies.
  if (thinking) {
    connect(&m_tick, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    m_tick.start(80);
  }
}

namespace {

void drawFace(QPainter& painter, const QRectF& r, const QColor& ink, const std::optional<QColor>& back, double gazeX,
              double gazeY) {
  painter.setRenderHint(QPainter::Antialiasing);
  if (back) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(*back);
    painter.drawRoundedRect(r, 7, 7);
  }
  painter.setPen(QPen(ink, 1.2));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(r.adjusted(1, 1, -1, -1), 7, 7);
  painter.setPen(Qt::NoPen);
  painter.setBrush(ink);
  const double w = 3.6;
  const double h = 6.4;
  const double cy = r.center().y() - 1 + gazeY;
  painter.drawEllipse(QRectF(r.center().x() - 5.5 - w / 2 + gazeX, cy - h / 2, w, h));
  painter.drawEllipse(QRectF(r.center().x() + 5.5 - w / 2 + gazeX, cy - h / 2, w, h));
}

}  // namespace

void BubbleFace::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const QColor ink = BubbleLook::accent(this);
  const std::optional<QColor> back = BubbleLook::faceBackground(this);
  // Eyes: two upright ovals; thinking, they glance up and to the sides.
  if (m_thinking && !Skinned::reducesMotion(this)) {
    const double t = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    drawFace(painter, r, ink, back, 1.8 * std::sin(t * 1.7), -1.5);
    return;
  }
  // A face at rest is the same picture in every reply: drawn once, then copied (a long
  // transcript draws many of them at each scroll step).
  const qreal ratio = devicePixelRatioF();
  const QString key = QStringLiteral("tovik-face-%1-%2-%3-%4x%5")
                          .arg(ink.rgba())
                          .arg(back ? back->rgba() : 0u)
                          .arg(ratio)
                          .arg(width())
                          .arg(height());
  QPixmap picture;
  if (!QPixmapCache::find(key, &picture)) {
    picture = QPixmap(size() * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    QPainter inside(&picture);
    drawFace(inside, r, ink, back, 0, 0);
    inside.end();
    QPixmapCache::insert(key, picture);
  }
  painter.drawPixmap(0, 0, picture);
}

BubbleTypingDots::BubbleTypingDots(QWidget* parent) : QWidget(parent) {
  setAccessibleName(QStringLiteral("Working"));
  connect(&m_tick, &QTimer::timeout, this, qOverload<>(&QWidget::update));
  m_tick.start(50);
}

void BubbleTypingDots::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const double seconds = QDateTime::currentMSecsSinceEpoch() / 1000.0 - 978307200.0;
  const bool still = Skinned::reducesMotion(this);
  QColor ink = BubbleLook::accent(this);
  for (int i = 0; i < 3; ++i) {
    const TypingDots::Dot dot = TypingDots::dot(i, seconds, still);
    QColor c = ink;
    c.setAlphaF(static_cast<float>(std::clamp(dot.opacity, 0.0, 1.0)));
    painter.setBrush(c);
    painter.drawEllipse(QPointF(5 + i * 10, height() / 2.0 - dot.lift), 3, 3);
  }
}

}  // namespace tovik
