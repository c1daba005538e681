#include "TovikKit/chat/PreviewWindow.h"

#include <unistd.h>

#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "TovikKit/looks/Skinned.h"
#include "TovikKit/transcript/PreviewPages.h"

namespace tovik {

namespace {

QPointer<PreviewWindow>& panel() {
  static QPointer<PreviewWindow> instance;
  return instance;
}

// A picture scaled to fit, centred, never enlarged past its own size.
class FittedPicture : public QWidget {
 public:
  explicit FittedPicture(QImage image, QWidget* parent = nullptr) : QWidget(parent), m_image(std::move(image)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAccessibleName(QStringLiteral("Preview"));
  }
  const QImage& image() const { return m_image; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF own = QSizeF(m_image.size()) / m_image.devicePixelRatio();
    QSizeF size = own;
    if (size.width() > width() || size.height() > height()) size.scale(QSizeF(this->size()), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    painter.drawImage(target, m_image);
  }

 private:
  QImage m_image;
};

bool isPDF(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return false;
  return file.read(5) == "%PDF-";
}

}  // namespace

PreviewWindow::PreviewWindow() : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint) {
  setAttribute(Qt::WA_DeleteOnClose, false);
  setAccessibleName(QStringLiteral("Large preview"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  m_pageBar = new QWidget(this);
  auto* bar = new QHBoxLayout(m_pageBar);
  bar->setContentsMargins(8, 4, 8, 4);
  m_previous = new QPushButton(QStringLiteral("Previous Page"), m_pageBar);
  m_next = new QPushButton(QStringLiteral("Next Page"), m_pageBar);
  m_pageLabel = new QLabel(m_pageBar);
  for (auto* b : {m_previous, m_next}) b->setFocusPolicy(Qt::NoFocus);
  bar->addWidget(m_previous);
  bar->addStretch();
  bar->addWidget(m_pageLabel);
  bar->addStretch();
  bar->addWidget(m_next);
  connect(m_previous, &QPushButton::clicked, this, [this] { showPage(m_page - 1); });
  connect(m_next, &QPushButton::clicked, this, [this] { showPage(m_page + 1); });
  column->addWidget(m_pageBar);
  m_pageBar->hide();
  resize(860, 640);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - QPoint(430, 320));
  }
}

void PreviewWindow::show(const std::string& path, const std::string& name) {
  if (!panel()) panel() = new PreviewWindow();
  PreviewWindow* w = panel();
  w->setWindowTitle(QString::fromStdString(name));
  w->load(path);
  w->QWidget::show();
  w->raise();
  w->activateWindow();
  w->setFocus();
}

PreviewWindow* PreviewWindow::shared() { return panel(); }

void PreviewWindow::closeIfUnder(const std::string& folder) {
  PreviewWindow* w = panel();
  if (!w || w->m_path.empty() || folder.empty()) return;
  const std::string base = folder.ends_with('/') ? folder : folder + "/";
  if (w->m_path.starts_with(base)) w->close();
}

QString PreviewWindow::contentKind() const { return m_kind; }

QImage PreviewWindow::shownImage() const {
  if (auto* picture = dynamic_cast<FittedPicture*>(m_content)) return picture->image();
  return {};
}

void PreviewWindow::clear() {
  delete m_content;
  m_content = nullptr;
  m_path.clear();
  m_kind.clear();
  m_page = 0;
  m_pages = 0;
  m_pageBar->hide();
}

void PreviewWindow::load(const std::string& path) {
  clear();
  m_path = path;
  const QString qpath = QString::fromStdString(path);
  const QFileInfo info(qpath);
  QWidget* content = nullptr;
  const bool readable = info.isFile() && ::access(path.c_str(), R_OK) == 0 && info.size() <= kMaxBytes;
  if (readable && isPDF(path)) {
    if (auto count = PreviewPages::count(path); count && *count > 0) {
      m_kind = QStringLiteral("pdf");
      m_pages = *count;
      showPage(0);
      return;
    }
  } else if (readable && !QImageReader::imageFormat(qpath).isEmpty()) {
    QImageReader reader(qpath);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    QImage image;
    if (size.isValid() && static_cast<qint64>(size.width()) * size.height() <= 100'000'000) image = reader.read();
    if (!image.isNull()) {
      m_kind = QStringLiteral("picture");
      content = new FittedPicture(std::move(image), this);
    }
  } else if (readable && info.size() <= 1'000'000) {
    QFile file(qpath);
    if (file.open(QIODevice::ReadOnly)) {
      const QByteArray bytes = file.readAll();
      const QString text = QString::fromUtf8(bytes);
      if (!bytes.contains('\0') && text.toUtf8() == bytes) {
        auto* view = new QPlainTextEdit(this);
        view->setReadOnly(true);
        view->setPlainText(text);
        view->setAccessibleName(QStringLiteral("Preview"));
        m_kind = QStringLiteral("text");
        content = view;
      }
    }
  }
  if (!content) {
    auto* holder = new QWidget(this);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(40, 0, 40, 0);
    auto* label = new QLabel(QString::fromUtf8(cannotOpen), holder);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, Skinned::secondaryText(this));
    label->setPalette(p);
    layout->addWidget(label, 0, Qt::AlignVCenter);
    m_kind = QStringLiteral("message");
    content = holder;
  }
  m_content = content;
  static_cast<QVBoxLayout*>(layout())->insertWidget(0, content, 1);
}

void PreviewWindow::showPage(int page) {
  if (m_kind != QStringLiteral("pdf") || page < 0 || page >= m_pages) return;
  const double ratio = devicePixelRatioF();
  auto picture = PreviewPages::page(m_path, page, 110 * ratio);
  delete m_content;
  m_content = nullptr;
  QImage image;
  if (picture) {
    image = QImage(reinterpret_cast<const uchar*>(picture->pixels.data()), picture->width, picture->height,
                   picture->width * 4, QImage::Format_ARGB32_Premultiplied)
                .copy();
    image.setDevicePixelRatio(ratio);
  }
  m_page = page;
  m_content = new FittedPicture(std::move(image), this);
  static_cast<QVBoxLayout*>(layout())->insertWidget(0, m_content, 1);
  m_pageLabel->setText(QStringLiteral("Page %1 of %2").arg(page + 1).arg(m_pages));
  m_previous->setEnabled(page > 0);
  m_next->setEnabled(page + 1 < m_pages);
  m_pageBar->setVisible(m_pages > 1);
}

void PreviewWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape || (event->text() == QStringLiteral(" ") && event->modifiers() == Qt::NoModifier)) {
    close();
    return;
  }
  if (m_kind == QStringLiteral("pdf")) {
    if (event->key() == Qt::Key_PageDown || event->key() == Qt::Key_Right || event->key() == Qt::Key_Down) {
      showPage(m_page + 1);
      return;
    }
    if (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_Left || event->key() == Qt::Key_Up) {
      showPage(m_page - 1);
      return;
    }
  }
  QWidget::keyPressEvent(event);
}

void PreviewWindow::closeEvent(QCloseEvent* event) {
  // The shown file goes; the panel, its title and its place stay for the next file.
  clear();
  QWidget::closeEvent(event);
}

}  // namespace tovik
