/*
 * Fills one floating window with a picture, a PDF page, plain text or a sentence saying why
 * nothing can be shown. A path goes from show to load, which empties the window and runs loadFile
 * on another thread; the result comes back to shown, which builds the content widget, and later
 * PDF pages go through showPage and showPageImage. Each request takes the value of m_generation
 * with it, and its answer counts only while that value still stands. So code that changes what is
 * shown must move the generation on and replace the stop source before it starts new work.
 */
#include "TovikKit/chat/PreviewWindow.h"

#include <unistd.h>

#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "PictureModule/PictureImage.h"
#include "PictureModule/PictureReading.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/session/AppPost.h"
#include "TovikKit/transcript/PreviewPages.h"

namespace tovik {

namespace {

// A picture is shown scaled to fit: more pixels than a large screen has are never needed.
constexpr int64_t kMostShownPixels = 12'000'000;

// The QPointer turns null by itself if the window is destroyed, so show then makes a new one. It
// is answered by reference because show assigns to it.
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
    // Dividing by the pixel ratio gives the size in the units of width() and height(): a page
    // drawn at ratio 2 has twice the pixels each way but takes the same room.
    const QSizeF own = QSizeF(m_image.size()) / m_image.devicePixelRatio();
    QSizeF size = own;
    // A 4000 x 3000 picture in an 860 x 640 widget becomes about 853 x 640, with some 3 left free
    // on each side. One of 200 x 100 keeps its size and sits at 330, 270.
    if (size.width() > width() || size.height() > height()) size.scale(QSizeF(this->size()), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    painter.drawImage(target, m_image);
  }

 private:
  QImage m_image;
};

// Goes by the first five bytes and not by the extension. A file that cannot be opened, or is
// shorter than that, answers false.
bool isPDF(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return false;
  return file.read(5) == "%PDF-";
}

// What a file shows, worked out off the main thread: kind is "pdf", "picture", "text", or
// empty when it cannot be shown (with `refusal` saying why for a PDF).
struct Loaded {
  QString kind;
  int pages = 0;
  QImage image;
  QString text;
  std::optional<PreviewPages::Refusal> refusal;
};

// A PDF page drawn at `ratio` by the PDF helper, which `stop` ends. Off the main thread.
Loaded drawnPage(const std::string& path, int page, double ratio, std::stop_token stop) {
  Loaded loaded;
  auto drawn = PreviewPages::page(path, page, 110 * ratio, std::move(stop));
  if (!drawn) {
    // The kind stays empty, which leads shown to its message; the refusal only picks the sentence.
    loaded.refusal = drawn.error();
    return loaded;
  }
  const PreviewPages::Picture& picture = drawn->picture;
  loaded.kind = QStringLiteral("pdf");
  loaded.pages = drawn->pages;
  // An image made over a buffer merely borrows it, and these pixels end with `drawn` when the
  // function returns, so copy() gives it memory of its own. Rows are width * 4 bytes, with no
  // padding between them.
  loaded.image = QImage(reinterpret_cast<const uchar*>(picture.pixels.data()), picture.width, picture.height,
                        picture.width * 4, QImage::Format_ARGB32_Premultiplied)
                     .copy();
  loaded.image.setDevicePixelRatio(ratio);
  return loaded;
}

// Tries a PDF first, then a picture, then text of at most 1,000,000 bytes. Whatever matches none
// of them comes back with an empty kind.
Loaded loadFile(const std::string& path, double ratio, std::stop_token stop) {
  Loaded loaded;
  const QString qpath = QString::fromStdString(path);
  const QFileInfo info(qpath);
  const bool readable = info.isFile() && ::access(path.c_str(), R_OK) == 0 && info.size() <= PreviewWindow::kMaxBytes;
  if (readable && isPDF(path)) {
    // The token may be moved away because this branch returns; otherwise the picture reader below
    // gets it.
    loaded = drawnPage(path, 0, ratio, std::move(stop));
    return loaded;
  }
  if (!readable) return loaded;
  // Decoded by the picture helper, never here, at most as large as a drawn PDF page.
  auto read = picture::readFile(path, {.mostPixels = kMostShownPixels, .orient = true},
                                {.fileBytes = PreviewWindow::kMaxBytes}, stop);
  if (read) {
    loaded.image = picture::imageOf(*read);
    // A result that yields no image leaves the kind empty, so the message appears and not a blank
    // picture.
    if (!loaded.image.isNull()) loaded.kind = QStringLiteral("picture");
    return loaded;
  }
  // A picture that fails to decode is not shown as text either.
  if (read.error().code != picture::Failure::Code::notPicture) return loaded;
  if (info.size() <= 1'000'000) {
    QFile file(qpath);
    if (file.open(QIODevice::ReadOnly)) {
      // Asks for one byte over the limit: a file that grew after its size was taken gives
      // 1,000,001 bytes and is turned down below, not shown cut off.
      const QByteArray bytes = file.read(1'000'001);
      const QString text = QString::fromUtf8(bytes);
      // Bytes that are not valid UTF-8 decode to replacement characters, which encode to other
      // bytes, so the comparison fails. A zero byte is valid UTF-8 and needs a test of its own.
      if (bytes.size() <= 1'000'000 && !bytes.contains('\0') && text.toUtf8() == bytes) {
        loaded.kind = QStringLiteral("text");
        loaded.text = text;
      }
    }
  }
  return loaded;
}

// Runs `work` on a thread of its own and hands what it made to `done` on the main thread,
// unless the window went or asked for something else since (`generation` moved on).
// The thread ends early when `stop` is requested.
template <typename Result>
void offMain(PreviewWindow* window, const int* generation, std::stop_token stop,
             std::function<Result(std::stop_token)> work, std::function<void(Result)> done) {
  // `asked` is copied from the window here, before the thread starts. The thread itself never
  // reads through `generation`, which points into a window that may go meanwhile.
  std::thread([self = QPointer<PreviewWindow>(window), generation, asked = *generation, stop = std::move(stop),
               work = std::move(work), done = std::move(done)]() mutable {
    Result result = work(stop);
    appPost(
        [self, generation, asked, result = std::move(result), done = std::move(done)]() mutable {
          // The order of the tests matters: the counter lives in the window, and the `done`
          // functions passed in hold a bare `this`, so `self` has to be checked first.
          if (self && *generation == asked) done(std::move(result));
        });
  }).detach();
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
  // Without focus on the buttons, a space or an arrow key is not taken by them and can reach
  // keyPressEvent.
  for (auto* b : {m_previous, m_next}) b->setFocusPolicy(Qt::NoFocus);
  bar->addWidget(m_previous);
  bar->addStretch();
  bar->addWidget(m_pageLabel);
  bar->addStretch();
  bar->addWidget(m_next);
  // No range check is needed here, since showPage ignores a page before the first or past the
  // last.
  connect(m_previous, &QPushButton::clicked, this, [this] { showPage(m_page - 1); });
  connect(m_next, &QPushButton::clicked, this, [this] { showPage(m_page + 1); });
  column->addWidget(m_pageBar);
  m_pageBar->hide();
  // A page still being drawn at quit is given up, not waited for.
  connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { clear(); });
  resize(860, 640);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    // Half of 860 x 640, which puts the panel around the middle of the usable screen area.
    move(screen->availableGeometry().center() - QPoint(430, 320));
  }
}

void PreviewWindow::show(const std::string& path, const std::string& name) {
  if (!panel()) panel() = new PreviewWindow();
  PreviewWindow* w = panel();
  w->setWindowTitle(QString::fromStdString(name));
  w->load(path);
  // The static show with two arguments hides the inherited one, hence the qualified name.
  w->QWidget::show();
  w->raise();
  w->activateWindow();
  w->setFocus();
}

PreviewWindow* PreviewWindow::shared() { return panel(); }

void PreviewWindow::closeIfUnder(const std::string& folder) {
  PreviewWindow* w = panel();
  if (!w || w->m_path.empty() || folder.empty()) return;
  // The closing slash keeps /a/bc from counting as under /a/b. Paths are compared as text, so both
  // must be spelled the same way.
  const std::string base = folder.ends_with('/') ? folder : folder + "/";
  if (w->m_path.starts_with(base)) w->close();
}

void PreviewWindow::closeIfShowing(const std::string& path) {
  PreviewWindow* w = panel();
  if (w && !path.empty() && w->m_path == path) w->close();
}

QString PreviewWindow::contentKind() const { return m_kind; }

QImage PreviewWindow::shownImage() const {
  // PDF pages are FittedPictures too. For text, the message or no content the cast gives null.
  if (auto* picture = dynamic_cast<FittedPicture*>(m_content)) return picture->image();
  return {};
}

void PreviewWindow::clear() {
  // What is still being read for the file shown until now is stopped, and dropped if it
  // arrives all the same.
  ++m_generation;
  m_stop.request_stop();
  // A stop source cannot be taken back once stop was requested: without a fresh one the next read
  // would start out stopped.
  m_stop = std::stop_source();
  m_loading = false;
  delete m_content;
  m_content = nullptr;
  // With the path empty, closeIfUnder and closeIfShowing find nothing to close.
  m_path.clear();
  m_kind.clear();
  m_page = 0;
  m_pages = 0;
  m_pageBar->hide();
}

void PreviewWindow::load(const std::string& path) {
  // Has to come first: it empties m_path and makes the stop source whose token is taken below.
  clear();
  m_path = path;
  m_loading = true;
  offMain<Loaded>(
      this, &m_generation, m_stop.get_token(),
      [path, ratio = devicePixelRatioF()](std::stop_token stop) { return loadFile(path, ratio, std::move(stop)); },
      [this](Loaded loaded) {
        shown(std::move(loaded.kind), loaded.pages, std::move(loaded.image), loaded.text, loaded.refusal);
      });
}

void PreviewWindow::shown(QString kind, int pages, QImage image, const QString& text,
                          std::optional<PreviewPages::Refusal> refusal) {
  m_loading = false;
  QWidget* content = nullptr;
  if (kind == QStringLiteral("pdf")) {
    m_kind = kind;
    // Set before showPageImage, which reads the count for the label, the buttons and the bar.
    m_pages = pages;
    showPageImage(0, std::move(image));
    return;
  }
  if (kind == QStringLiteral("picture")) {
    m_kind = kind;
    content = new FittedPicture(std::move(image), this);
  } else if (kind == QStringLiteral("text")) {
    auto* view = new QPlainTextEdit(this);
    view->setReadOnly(true);
    view->setPlainText(text);
    view->setAccessibleName(QStringLiteral("Preview"));
    m_kind = kind;
    content = view;
  } else {
    auto* holder = new QWidget(this);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(40, 0, 40, 0);
    // A file without a refusal, such as one that is too large or a picture that fails to decode,
    // gets the cannotOpen sentence.
    const bool pastLimit = refusal && *refusal != PreviewPages::Refusal::unreadable;
    auto* label = new QLabel(QString::fromUtf8(pastLimit ? pastLimits : cannotOpen), holder);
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
  // While a file is first read m_kind is empty, so page requests do nothing. With 3 pages only 0
  // to 2 pass.
  if (m_kind != QStringLiteral("pdf") || page < 0 || page >= m_pages) return;
  ++m_generation;
  // Moves before the page is drawn: two quick steps from page 0 ask for 1 and then 2, and the
  // drawing of 1 is stopped and dropped. The old page stays visible until then.
  m_page = page;
  m_loading = true;
  // The page drawn before is stopped.
  m_stop.request_stop();
  m_stop = std::stop_source();
  offMain<Loaded>(
      this, &m_generation, m_stop.get_token(),
      [path = m_path, page, ratio = devicePixelRatioF()](std::stop_token stop) {
        return drawnPage(path, page, ratio, std::move(stop));
      },
      [this, page](Loaded loaded) {
        m_loading = false;
        showPageImage(page, std::move(loaded.image));
      });
}

void PreviewWindow::showPageImage(int page, QImage image) {
  delete m_content;
  m_content = nullptr;
  m_page = page;
  m_content = new FittedPicture(std::move(image), this);
  static_cast<QVBoxLayout*>(layout())->insertWidget(0, m_content, 1);
  // Pages count from 0 inside and from 1 for the reader: page 2 of 3 reads "Page 3 of 3", and Next
  // is disabled because 2 + 1 is not below 3.
  m_pageLabel->setText(QStringLiteral("Page %1 of %2").arg(page + 1).arg(m_pages));
  m_previous->setEnabled(page > 0);
  m_next->setEnabled(page + 1 < m_pages);
  m_pageBar->setVisible(m_pages > 1);
}

void PreviewWindow::keyPressEvent(QKeyEvent* event) {
  // A focused child sees a key first; only what it leaves arrives here. A space with Shift held
  // does not close the panel.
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
