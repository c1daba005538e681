#include "TovikKit/chat/Bubble.h"

#include <QDateTime>
#include <QPainter>
#include <QPaintEvent>
#include <QPainterPath>
#include <QPixmapCache>
#include <algorithm>
#include <cmath>

#include "TovikKit/chat/ChatLook.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/looks/PlainText.h"

namespace tovik {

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
  painter.setRenderHint(QPainter::Antialiasing);
  const double radius = std::min(Skinned::of(widget).radius, maxRadius);
  QPainterPath path;
  path.addRoundedRect(QRectF(widget->rect()), radius, radius);
  painter.fillPath(path, primary(widget, opacity));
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

}  // namespace

BubbleFrame::BubbleFrame(bool mine, QWidget* parent) : QWidget(parent), m_mine(mine), m_column(new QVBoxLayout(this)) {
  m_column->setSpacing(6);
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

void BubbleFrame::paintEvent(QPaintEvent* event) {
  const Skin& skin = Skinned::of(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const auto corners = BubbleOutline::corners(skin.bubble, skin.radius, m_mine, r.width(), r.height());
  // A long reply's bubble is far taller than what is painted: outline only the band around the
  // exposed part (the cut edges lie outside it), or the stroke runs down the whole height.
  const double reach = 2 * *std::max_element(corners.begin(), corners.end()) + 4;
  const QRectF exposed = QRectF(event->rect()).adjusted(0, -reach, 0, reach);
  r.setTop(std::max(r.top(), exposed.top()));
  r.setBottom(std::min(r.bottom(), exposed.bottom()));
  const QPainterPath path = outline(r, corners);
  QColor fill = m_mine ? BubbleLook::accent(this) : BubbleLook::surface(this);
  if (m_mine) fill.setAlphaF(0.2f);
  QColor stroke = m_mine ? BubbleLook::accent(this) : BubbleLook::primary(this, 0.06);
  if (m_mine) stroke.setAlphaF(0.25f);
  painter.fillPath(path, fill);
  painter.setPen(QPen(stroke, 1));
  painter.drawPath(path);
}

BubbleFace::BubbleFace(bool thinking, QWidget* parent) : QWidget(parent), m_thinking(thinking) {
  setFixedSize(kSize, kSize);
  setAccessibleName(QStringLiteral("Tovik"));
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
