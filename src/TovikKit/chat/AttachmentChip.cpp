#include "TovikKit/chat/AttachmentChip.h"

#include <QCache>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include "Intake/PrivateWords.h"
#include "TovikKit/chat/Symbols.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/looks/PlainText.h"

namespace tovik {

namespace AttachmentThumbnails {

namespace {
constexpr int kLongestEdge = 520;

// Entries live until forgotten; a thumbnail is small, so the cache's cost is its pixel count.
QCache<QString, QImage>& cache() {
  static QCache<QString, QImage> thumbnails(64 * kLongestEdge * kLongestEdge);
  return thumbnails;
}
}  // namespace

void forget(const std::string& path) { cache().remove(QString::fromStdString(path)); }

void forgetAll() { cache().clear(); }

std::optional<QImage> image(const Attachment& attachment) {
  QCache<QString, QImage>& thumbnails = cache();
  const QString key = QString::fromStdString(attachment.path);
  if (const QImage* hit = thumbnails.object(key)) return *hit;
  QImageReader reader(key);
  reader.setAutoTransform(true);
  // Only decodes what it needs: the size is asked first, then the image scaled.
  QSize size = reader.size();
  if (size.isValid() && std::max(size.width(), size.height()) > kLongestEdge) {
    size.scale(kLongestEdge, kLongestEdge, Qt::KeepAspectRatio);
    reader.setScaledSize(size);
  }
  QImage read = reader.read();
  if (read.isNull()) return std::nullopt;
  if (std::max(read.width(), read.height()) > kLongestEdge) {
    read = read.scaled(kLongestEdge, kLongestEdge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  thumbnails.insert(key, new QImage(read), read.width() * read.height());
  return read;
}

}  // namespace AttachmentThumbnails

namespace {

std::string_view symbolFor(Attachment::Kind kind) {
  switch (kind) {
    case Attachment::Kind::image:
      return "photo";
    case Attachment::Kind::pdf:
      return "doc.richtext";
    case Attachment::Kind::text:
      return "doc.text";
  }
  return "doc.text";
}

}  // namespace

AttachmentChip::AttachmentChip(Attachment file, double side, bool showsPicture, std::function<void()> open,
                               std::function<void()> remove, QWidget* parent)
    : QAbstractButton(parent), m_file(std::move(file)), m_side(side), m_showsPicture(showsPicture) {
  const QString name = QString::fromStdString(m_file.name);
  setToolTip(PlainText::tip(name + (m_file.kind == Attachment::Kind::image ? ". Click to see it large." : ". Click to open it.")));
  setAccessibleName(name);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  connect(this, &QAbstractButton::clicked, this, [this, open = std::move(open)] {
    if (open && !m_withheld) open();
  });
  if (remove) {
    m_remove = new QToolButton(this);
    m_remove->setAutoRaise(true);
    m_remove->setIcon(Symbols::icon("xmark.circle.fill", Qt::white, 16));
    m_remove->setFixedSize(18, 18);
    m_remove->setToolTip("Remove");
    m_remove->setAccessibleName("Remove " + name);
    m_remove->setStyleSheet("QToolButton { border: none; background: transparent; }");
    connect(m_remove, &QToolButton::clicked, this, [remove = std::move(remove)] { remove(); });
  }
}

std::optional<QImage> AttachmentChip::picture() const {
  if (m_withheld || !m_showsPicture || m_file.kind != Attachment::Kind::image) return std::nullopt;
  return AttachmentThumbnails::image(m_file);
}

void AttachmentChip::setPrivate(bool isPrivate) {
  if (m_private == isPrivate) return;
  m_private = isPrivate;
  update();
}

void AttachmentChip::setWithheld() {
  if (m_withheld) return;
  m_withheld = true;
  AttachmentThumbnails::forget(m_file.path);
  const QString name = QString::fromStdString(m_file.name);
  setAccessibleName(name + QStringLiteral(", kept private"));
  setToolTip(PlainText::tip(name + QStringLiteral(" \u00B7 ") + QString::fromUtf8(PrivateWords::badge.data(),
                                                                                  PrivateWords::badge.size())));
  setCursor(Qt::ArrowCursor);
  updateGeometry();
  update();
}

QSize AttachmentChip::sizeHint() const {
  if (const auto image = picture()) {
    QSizeF size = image->size();
    size.scale(m_side, m_side, Qt::KeepAspectRatio);
    return size.toSize().expandedTo(QSize(12, 12)) + QSize(6, 6);
  }
  const QFont caption = Skinned::textFont(TextStyle::caption, font());
  const int text = QFontMetrics(caption).horizontalAdvance(QString::fromStdString(m_file.name));
  const int width = std::min(200, 8 + 14 + 5 + text + 8);
  return QSize(width + 6, QFontMetrics(caption).height() + 10 + 6);
}

void AttachmentChip::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  if (m_remove) m_remove->move(width() - m_remove->width(), 0);
}

void AttachmentChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // Room for the remove button over the top-trailing corner.
  const QRectF area = QRectF(rect()).adjusted(0, 6, -6, 0);
  if (const auto image = picture()) {
    QSizeF size = image->size();
    size.scale(area.size(), Qt::KeepAspectRatio);
    const QRectF box(area.center().x() - size.width() / 2, area.center().y() - size.height() / 2, size.width(),
                     size.height());
    QPainterPath clip;
    clip.addRoundedRect(box, 6, 6);
    painter.setClipPath(clip);
    painter.drawImage(box, *image);
    painter.setClipping(false);
  } else {
    QColor fill = Skinned::primaryText(this);
    fill.setAlphaF(0.06);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(area, 6, 6);
    const QColor ink = Skinned::primaryText(this);
    Symbols::draw(painter, QRectF(area.left() + 8, area.center().y() - 7, 14, 14), m_withheld ? std::string_view("lock.fill") : symbolFor(m_file.kind), ink);
    painter.setPen(ink);
    const QFont caption = Skinned::textFont(TextStyle::caption, font());
    painter.setFont(caption);
    const QRectF textBox = area.adjusted(8 + 14 + 5, 0, -8, 0);
    const QString name = QFontMetrics(caption).elidedText(QString::fromStdString(m_file.name), Qt::ElideMiddle,
                                                          static_cast<int>(textBox.width()));
    painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft, name);
  }
  if (hasFocus()) {
    painter.setPen(QPen(Skinned::accent(this), 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(area.adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
  }
  if (m_private) {
    // The badge on the bottom-leading corner.
    const QRectF badge(area.left() - 2, area.bottom() - 14, 16, 16);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Skinned::surface(this));
    painter.drawEllipse(badge);
    Symbols::draw(painter, badge.adjusted(3, 3, -3, -3), "lock.fill", Skinned::primaryText(this));
  }
}

}  // namespace tovik
