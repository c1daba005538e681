#include "TovikKit/chat/AttachmentChip.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include <QCache>
#include <QCoreApplication>
#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QToolButton>

#include "Intake/PrivateWords.h"
#include "PictureModule/PictureImage.h"
#include "PictureModule/PictureReading.h"
#include "TovikKit/chat/Symbols.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/looks/PlainText.h"
#include "TovikKit/session/AppPost.h"

namespace tovik {

namespace AttachmentThumbnails {

namespace {

constexpr int kLongestEdge = 520;
// Larger pictures are not decoded at all: their pixels alone could take gigabytes.
constexpr qint64 kMostPixels = 200'000'000;

// A null image when the file is no picture, or one too large; none while it is not on disk.
// Decoded by the picture helper, never here.
std::optional<QImage> decode(const QString& path) {
  if (!QFileInfo::exists(path)) return std::nullopt;
  auto read = picture::readFile(path.toStdString(),
                                {.longestSide = kLongestEdge, .mostSourcePixels = kMostPixels, .orient = true});
  if (!read) return QImage();
  return picture::imageOf(*read);
}

// One thread decodes the asked pictures in turn; it lives for the run and is never joined,
// so quitting does not wait for a decode.
struct Decoder {
  std::mutex mutex;
  std::condition_variable asked;
  // Guarded by mutex:
  std::deque<std::pair<QString, uint64_t>> queue;
  bool started = false;
};

Decoder& decoder() {
  static auto* shared = new Decoder;
  return *shared;
}

// Main thread only: the thumbnails made (a null image for a file that is no picture) and the
// chips waiting for one.
QCache<QString, QImage>& cache() {
  // Entries live for the run; a thumbnail is small, so the cache's cost is its pixel count.
  static QCache<QString, QImage> made(64 * kLongestEdge * kLongestEdge);
  return made;
}
using Waiters = std::map<QString, std::vector<QPointer<QWidget>>>;
Waiters& waiting() {
  static Waiters chips;
  return chips;
}
// Files not on disk yet (a chat's files being written out), asked again by retryMissing.
Waiters& missing() {
  static Waiters chips;
  return chips;
}
// The ask each file's decode answers; a forget drops it, so a decode already under way for a
// forgotten (private) picture is thrown away when it lands.
std::map<QString, uint64_t>& tickets() {
  static std::map<QString, uint64_t> asked;
  return asked;
}

void arrived(const QString& key, uint64_t ticket, const std::optional<QImage>& image) {
  const auto asked = tickets().find(key);
  if (asked == tickets().end() || asked->second != ticket) return;
  tickets().erase(asked);
  const auto found = waiting().find(key);
  if (!image) {
    if (found == waiting().end()) return;
    auto& later = missing()[key];
    later.insert(later.end(), found->second.begin(), found->second.end());
    waiting().erase(found);
    return;
  }
  cache().insert(key, new QImage(*image), std::max<qsizetype>(1, qsizetype(image->width()) * image->height()));
  if (found == waiting().end()) return;
  const std::vector<QPointer<QWidget>> chips = std::move(found->second);
  waiting().erase(found);
  for (const QPointer<QWidget>& chip : chips) {
    if (!chip) continue;
    chip->updateGeometry();
    chip->update();
  }
}

void ask(const QString& key) {
  static uint64_t next = 0;
  const uint64_t ticket = ++next;
  tickets()[key] = ticket;
  Decoder& d = decoder();
  std::lock_guard lock(d.mutex);
  d.queue.emplace_back(key, ticket);
  d.asked.notify_one();
  if (d.started) return;
  d.started = true;
  std::thread([&d] {
    for (;;) {
      QString key;
      uint64_t ticket = 0;
      {
        std::unique_lock lock(d.mutex);
        d.asked.wait(lock, [&] { return !d.queue.empty(); });
        std::tie(key, ticket) = std::move(d.queue.front());
        d.queue.pop_front();
      }
      std::optional<QImage> image = decode(key);
      appPost([key, ticket, image = std::move(image)] { arrived(key, ticket, image); });
    }
  }).detach();
}

}  // namespace

std::optional<QImage> image(const Attachment& attachment, QWidget* waiter) {
  const QString key = QString::fromStdString(attachment.path);
  if (const QImage* hit = cache().object(key)) {
    if (hit->isNull()) return std::nullopt;
    return *hit;
  }
  if (const auto later = missing().find(key); later != missing().end()) {
    if (waiter && std::ranges::find(later->second, QPointer<QWidget>(waiter)) == later->second.end()) {
      later->second.emplace_back(waiter);
    }
    return std::nullopt;
  }
  // An entry means the decode was asked for.
  const auto [entry, fresh] = waiting().try_emplace(key);
  auto& chips = entry->second;
  if (waiter && std::ranges::find(chips, QPointer<QWidget>(waiter)) == chips.end()) chips.emplace_back(waiter);
  if (fresh) ask(key);
  return std::nullopt;
}

void retryMissing() {
  Waiters again = std::move(missing());
  missing().clear();
  for (auto& [key, chips] : again) {
    const auto [entry, fresh] = waiting().try_emplace(key);
    entry->second.insert(entry->second.end(), chips.begin(), chips.end());
    if (fresh) ask(key);
  }
}

void forget(const std::string& path) {
  const QString key = QString::fromStdString(path);
  cache().remove(key);
  waiting().erase(key);
  missing().erase(key);
  tickets().erase(key);
}

void forgetAll() {
  cache().clear();
  waiting().clear();
  missing().clear();
  tickets().clear();
}

bool pending(const Attachment& attachment) {
  return waiting().contains(QString::fromStdString(attachment.path));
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
  const QString tip = name + (m_file.kind == Attachment::Kind::image ? ". Click to see it large." : ". Click to open it.");
  setToolTip(PlainText::tip(tip));
  // Screen readers take the tooltip, escaped for showing, as the description: given as it reads.
  setAccessibleDescription(tip);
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
  if (m_withheld || m_shut || !m_showsPicture || m_file.kind != Attachment::Kind::image) return std::nullopt;
  return AttachmentThumbnails::image(m_file, const_cast<AttachmentChip*>(this));
}

void AttachmentChip::setWithheld() {
  if (m_withheld) return;
  m_withheld = true;
  AttachmentThumbnails::forget(m_file.path);
  const QString name = QString::fromStdString(m_file.name);
  setAccessibleName(name + QStringLiteral(", kept private"));
  const QString tip =
      name + QStringLiteral(" \u00B7 ") + QString::fromUtf8(PrivateWords::badge.data(), PrivateWords::badge.size());
  setToolTip(PlainText::tip(tip));
  setAccessibleDescription(tip);
  setCursor(Qt::ArrowCursor);
  updateGeometry();
  update();
}

void AttachmentChip::setShut(const QString& tip) {
  if (m_shut) return;
  m_shut = true;
  AttachmentThumbnails::forget(m_file.path);
  setToolTip(PlainText::tip(QString::fromStdString(m_file.name) + QStringLiteral(". ") + tip));
  updateGeometry();
  update();
}

void AttachmentChip::setPrivate(bool isPrivate) {
  if (m_private == isPrivate) return;
  m_private = isPrivate;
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
  const int width = std::min(200, 8 + 14 + 5 + text + trailingRoom());
  return QSize(width + 6, QFontMetrics(caption).height() + 10 + 6);
}

int AttachmentChip::trailingRoom() const {
  // The remove cross overlaps the pill's trailing end: the name stops short of it.
  return m_remove ? m_remove->width() - 6 + 3 : 8;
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
    Symbols::draw(painter, QRectF(area.left() + 8, area.center().y() - 7, 14, 14), m_withheld || m_shut ? std::string_view("lock.fill") : symbolFor(m_file.kind), ink);
    painter.setPen(ink);
    const QFont caption = Skinned::textFont(TextStyle::caption, font());
    painter.setFont(caption);
    const QRectF textBox = area.adjusted(8 + 14 + 5, 0, -trailingRoom(), 0);
    const QString name = QFontMetrics(caption).elidedText(QString::fromStdString(m_file.name), Qt::ElideMiddle,
                                                          static_cast<int>(textBox.width()));
    painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft, name);
  }
  if (hasFocus()) {
    painter.setPen(QPen(Skinned::accent(this), 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(area.adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
  }
  if (m_private && !m_shut) {
    // The badge on the bottom-leading corner (a shut chip shows its lock already).
    const QRectF badge(area.left() - 2, area.bottom() - 14, 16, 16);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Skinned::surface(this));
    painter.drawEllipse(badge);
    Symbols::draw(painter, badge.adjusted(3, 3, -3, -3), "lock.fill", Skinned::primaryText(this));
  }
}

}  // namespace tovik
