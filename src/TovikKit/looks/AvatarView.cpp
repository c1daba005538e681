/*
 * Draws text art as a centred block of monospaced lines, either live in a widget or into pictures
 * and icons. Both ways end in the same paint function, which measures the lines with the font it
 * is given. The widget uses a fixed font size and a room that depends on that size alone, while a
 * picture works out the font size from the art so that it fills the square.
 */
#include "TovikKit/looks/AvatarView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <mutex>

#include "TovikKit/looks/Skinned.h"

namespace tovik {

namespace {

QStringList linesOf(std::string_view art) {
  return QString::fromUtf8(art.data(), qsizetype(art.size())).split(u'\n');
}

// Null for any other object lets Qt go on to its other accessibility factories.
QAccessibleInterface* avatarAccessible(const QString&, QObject* object) {
  if (auto* view = qobject_cast<AvatarView*>(object)) return new QAccessibleWidget(view, QAccessible::Graphic);
  return nullptr;
}

}  // namespace

namespace AvatarPicture {

QFont font(double pixels) {
  QFont f;
  f.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"), QStringLiteral("monospace")});
  f.setStyleHint(QFont::Monospace);
  f.setFixedPitch(true);
  f.setWeight(QFont::Medium);
  // Qt accepts only pixel sizes above zero, so tiny sizes are raised to 1.
  f.setPixelSize(std::max(1, int(std::lround(pixels))));
  return f;
}

void paint(QPainter& painter, const QRectF& frame, std::string_view art, const QFont& font, const QColor& ink) {
  const QStringList lines = linesOf(art);
  const QFontMetricsF metrics(font, painter.device());
  double width = 0;
  for (const QString& line : lines) width = std::max(width, metrics.horizontalAdvance(line));
  const double lineHeight = metrics.lineSpacing();
  const double height = lineHeight * double(lines.size());
  // All lines share one left edge, taken from the widest, because centring each by itself would
  // break the columns of the art.
  const double left = frame.center().x() - width / 2;
  // drawText places text by its baseline, so the first line starts one ascent below the block's
  // top.
  double baseline = frame.center().y() - height / 2 + metrics.ascent();
  painter.save();
  painter.setFont(font);
  painter.setPen(ink);
  for (const QString& line : lines) {
    painter.drawText(QPointF(left, baseline), line);
    baseline += lineHeight;
  }
  painter.restore();
}

QImage image(std::string_view art, int size, const QColor& ink, double devicePixelRatio) {
  const int pixels = std::max(1, int(std::lround(size * devicePixelRatio)));
  QImage picture(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::transparent);
  // Measure at a large size, then scale the font so the art's block fills the square.
  const QStringList lines = linesOf(art);
  const QFont probe = font(100);
  const QFontMetricsF metrics(probe);
  // Starting at 1 keeps the division below defined for art without any width.
  double width = 1;
  for (const QString& line : lines) width = std::max(width, metrics.horizontalAdvance(line));
  const double height = metrics.lineSpacing() * double(lines.size());
  // The tighter direction decides. With 48 pixels and a probe block 300 wide and 500 high, the
  // scale is 0.096, and the font becomes 100 * 0.096 * 0.98 = 9.4, rounded to 9.
  const double scale = std::min(pixels / width, pixels / height);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::TextAntialiasing);
  paint(painter, QRectF(0, 0, pixels, pixels), art, font(std::max(1.0, 100 * scale * 0.98)), ink);
  painter.end();
  // Set only after painting, so the drawing above works in raw pixels and is not scaled a second
  // time.
  picture.setDevicePixelRatio(devicePixelRatio);
  return picture;
}

QIcon icon(std::string_view art, const QColor& ink) {
  QIcon result;
  for (int size : {16, 22, 24, 32, 48, 64}) result.addPixmap(QPixmap::fromImage(image(art, size, ink)));
  return result;
}

}  // namespace AvatarPicture

AvatarView::AvatarView(Avatar avatar, double size, QWidget* parent)
    : QWidget(parent), m_avatar(std::move(avatar)), m_size(size) {
  static std::once_flag factory;
  std::call_once(factory, [] { QAccessible::installFactory(avatarAccessible); });
  setAccessibleName(QString::fromStdString(m_avatar.name));
  // The size follows from `m_size` alone, which is why setAvatar can swap the art without a new
  // layout.
  setFixedSize(sizeHint());
}

void AvatarView::setAvatar(Avatar avatar) {
  if (avatar == m_avatar) return;
  m_avatar = std::move(avatar);
  setAccessibleName(QString::fromStdString(m_avatar.name));
  update();
}

QSizeF AvatarView::roomFor(double size) {
  // At size 20 this is 111.6 by 125, which sizeHint rounds to 112 by 125.
  return {size * 0.62 * AvatarCatalog::maxColumns, size * 1.25 * AvatarCatalog::maxLines};
}

QSize AvatarView::sizeHint() const {
  return roomFor(m_size).toSize();
}

void AvatarView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  // The ink is asked for at each paint rather than stored, so a repaint uses the colour given at
  // that moment.
  AvatarPicture::paint(painter, QRectF(rect()), m_avatar.art, AvatarPicture::font(m_size), Skinned::primaryText(this));
}

}  // namespace tovik
