#include "TovikKit/looks/CaptureView.h"

#include <algorithm>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "TovikKit/looks/CaptureFiles.h"
#include "TovikKit/looks/DropOffers.h"
#include "TovikKit/looks/EditMenu.h"
#include "TovikKit/looks/FieldLines.h"
#include "TovikKit/looks/FieldPaste.h"
#include "TovikKit/looks/FittedStrip.h"
#include "TovikKit/looks/FaceView.h"
#include "TovikKit/looks/Announcer.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/looks/TextInks.h"
#include "TovikKit/looks/TextBoxDrops.h"
#include "TovikKit/session/Session.h"
#include "TovikKit/looks/PlainText.h"

namespace tovik {

namespace {

constexpr const char* kNothingUsable = "Nothing in that can be kept. Drop files or pictures.";
constexpr const char* kTooMuchText = "That text is over 4 MB, too long to keep here. Copy a shorter part.";

QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

// The "x" that removes a waiting file.
QToolButton* removeButton(const std::string& name, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setText(QStringLiteral("\u2715"));
  button->setAutoRaise(true);
  button->setAccessibleName(QStringLiteral("Remove ") + qs(name));
  button->setToolTip(PlainText::tip(QStringLiteral("Remove ") + qs(name)));
  button->setCursor(Qt::ArrowCursor);
  return button;
}

// A picture tile: the preview cropped to 64 x 64 with rounded corners.
QWidget* pictureTile(const CaptureModel::File& file, const std::function<void()>& remove, QWidget* parent) {
  auto* tile = new QLabel(parent);
  tile->setFixedSize(64, 64);
  QPixmap square(64 * tile->devicePixelRatioF(), 64 * tile->devicePixelRatioF());
  square.setDevicePixelRatio(tile->devicePixelRatioF());
  square.fill(Qt::transparent);
  {
    QPainter p(&square);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, 64, 64), 8, 8);
    p.setClipPath(clip);
    const QImage scaled = file.preview.scaled(64, 64, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    p.drawImage(QPointF((64 - scaled.width()) / 2.0, (64 - scaled.height()) / 2.0), scaled);
    p.setClipping(false);
    QColor outline = Skinned::primaryText(parent);
    outline.setAlphaF(0.15f);
    p.setPen(QPen(outline, 1));
    p.drawRoundedRect(QRectF(0.5, 0.5, 63, 63), 8, 8);
  }
  tile->setPixmap(square);
  tile->setToolTip(PlainText::tip(qs(file.name)));
  tile->setAccessibleName(QStringLiteral("Picture ") + qs(file.name));
  auto* x = removeButton(file.name, tile);
  x->move(64 - x->sizeHint().width(), 0);
  QObject::connect(x, &QToolButton::clicked, tile, remove);
  return tile;
}

// A document sign drawn in the text colour of its skin (no emoji: the desktop's fonts may have
// none).
class DocumentSign final : public QWidget {
 public:
  explicit DocumentSign(QWidget* parent) : QWidget(parent) { setFixedSize(12, 14); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Skinned::secondaryText(this), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QRectF b = QRectF(rect()).adjusted(1, 1, -1, -1);
    const double fold = b.width() * 0.4;
    QPainterPath page(b.topLeft());
    page.lineTo(b.right() - fold, b.top());
    page.lineTo(b.right(), b.top() + fold);
    page.lineTo(b.bottomRight());
    page.lineTo(b.bottomLeft());
    page.closeSubpath();
    page.moveTo(b.right() - fold, b.top());
    page.lineTo(b.right() - fold, b.top() + fold);
    page.lineTo(b.right(), b.top() + fold);
    p.drawPath(page);
  }
};

// A chip's rounded ground, painted in the skin's text colour at a low opacity; its children
// keep the skin's palette (a style sheet here would reset theirs).
class ChipFrame final : public QFrame {
 public:
  using QFrame::QFrame;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = Skinned::primaryText(this);
    fill.setAlphaF(0.06f);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), 6, 6);
  }
};

// A chip: a document sign, the name shortened in the middle, and the remove button.
QWidget* chip(const CaptureModel::File& file, const std::function<void()>& remove, QWidget* parent) {
  auto* chip = new ChipFrame(parent);
  chip->setObjectName(QStringLiteral("chip"));
  auto* row = new QHBoxLayout(chip);
  row->setContentsMargins(7, 4, 7, 4);
  row->setSpacing(5);
  const QFont caption = Skinned::textFont(TextStyle::caption, parent->font());
  row->addWidget(new DocumentSign(chip));
  auto* name = PlainText::label({}, chip);
  name->setFont(caption);
  name->setText(QFontMetrics(caption).elidedText(qs(file.name), Qt::ElideMiddle, 140));
  name->setToolTip(PlainText::tip(qs(file.name)));
  row->addWidget(name);
  auto* x = removeButton(file.name, chip);
  row->addWidget(x);
  QObject::connect(x, &QToolButton::clicked, chip, remove);
  chip->setAccessibleName(qs(file.name));
  return chip;
}

}  // namespace

QPainterPath bubbleTailPath(const QRectF& rect, CapturePlacement::Tail pointing, bool open) {
  const bool leading = pointing == CapturePlacement::Tail::leading;
  const double tip = leading ? rect.left() : rect.right();
  const double base = leading ? rect.right() : rect.left();
  QPainterPath path(QPointF(base, rect.top()));
  path.lineTo(tip, rect.center().y());
  path.lineTo(base, rect.bottom());
  if (!open) path.closeSubpath();
  return path;
}

CaptureView::CaptureView(CaptureModel& model, Actions actions, QWidget* parent)
    : QWidget(parent), m_model(model), m_actions(std::move(actions)) {
  setAcceptDrops(true);
  // Files and pictures are the bar's; text, offered alone, is the text field's.
  m_drops = new DropOffers(
      this, static_cast<uint64_t>(CaptureModel::kSizeLimit),
      [this](const DropOffers::Outcome& dropped) {
        if (!dropped) {
          m_textDrops->forget();
          m_model.setState(CaptureModel::State::problem(dropped.error() == platform::DragFailure::refused
                                                            ? kNothingUsable
                                                            : DropOffers::sentence(dropped.error())));
          return;
        }
        if (!m_textDrops->take(**dropped)) {
          take(**dropped);
        } else if (m_model.state().kind == CaptureModel::State::Kind::problem) {
          // A drop that worked: a failed one's words no longer hold.
          m_model.setState(CaptureModel::State::writing());
        }
      },
      ClipboardOffers::kLimit, DropOffers::Text::last);
  setAttribute(Qt::WA_TranslucentBackground);
  m_row = new QHBoxLayout(this);
  m_row->setSpacing(0);
  m_row->setContentsMargins(0, 0, 0, 0);
  m_row->setSizeConstraint(QLayout::SetFixedSize);

  m_bar = new QWidget(this);
  m_bar->setFixedWidth(kBarWidth);
  m_row->addWidget(m_bar);
  auto* column = new QVBoxLayout(m_bar);
  column->setContentsMargins(14, 14, 14, 14);
  column->setSpacing(8);

  auto* first = new QHBoxLayout;
  first->setSpacing(10);
  first->setAlignment(Qt::AlignTop);
  m_face = new LiveTovikFace({.mood = AvatarMood::idle, .size = 38}, m_bar);
  first->addWidget(m_face, 0, Qt::AlignTop);
  m_offers = new ClipboardOffers(this);
  m_text = new QPlainTextEdit(m_bar);
  m_text->setFrameShape(QFrame::NoFrame);
  m_text->setAccessibleName(QStringLiteral("Capture text"));
  m_text->setTabChangesFocus(true);
  m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  m_text->setContentsMargins(0, 3, 0, 0);
  m_text->viewport()->setAutoFillBackground(false);
  m_text->installEventFilter(this);
  m_textArea = m_text->viewport();
  m_textArea->installEventFilter(this);
  FieldPaste::leave(m_text);
  // Dropped files are the bar's, never pasted into the text as paths; text dropped from another
  // program is read as files are.
  m_textDrops = new TextBoxDrops(
      m_text, m_drops,
      {.accepts = [] { return true; },
       .files = [](const QMimeData& offered) { return offered.hasUrls() || offered.hasImage(); },
       .dropFiles = [this](const QMimeData& offered) { take(offered); },
       // A long text waits in the strip as a text file, as a paste of it does.
       .longText = [this](const QString& text) { return keptAsFile(text); }});
  // The menu's Paste reads the clipboard as Ctrl-V does, never through Qt on the GUI thread.
  m_text->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(m_text, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { EditMenu::popup(m_text, m_text->viewport()->mapToGlobal(at), [this] { paste(); }); });
  first->addWidget(m_text, 1);
  m_picker = new QComboBox(m_bar);
  m_picker->setAccessibleName(QStringLiteral("Whose memory"));
  m_picker->setToolTip(QStringLiteral("Whose memory this goes into"));
  m_picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  first->addWidget(m_picker, 0, Qt::AlignTop);
  column->addLayout(first);

  m_strip = new QScrollArea(m_bar);
  m_strip->setFrameShape(QFrame::NoFrame);
  m_strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_strip->setWidgetResizable(true);
  m_strip->setAccessibleName(QStringLiteral("Files to keep"));
  m_strip->viewport()->setAutoFillBackground(false);
  m_tiles = new QWidget;
  m_tiles->setAutoFillBackground(false);
  auto* tiles = new QHBoxLayout(m_tiles);
  tiles->setContentsMargins(0, 0, 0, 0);
  tiles->setSpacing(8);
  tiles->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
  m_strip->setWidget(m_tiles);
  FittedStrip::follow(m_strip);
  column->addWidget(m_strip);

  auto* footer = new QHBoxLayout;
  footer->setSpacing(8);
  m_status = PlainText::label({}, m_bar);
  m_status->setWordWrap(true);
  // Read out as what it says; the description tells what it is.
  m_status->setAccessibleDescription(QStringLiteral("Capture status"));
  footer->addWidget(m_status, 1);
  m_openMemory = new QPushButton(QStringLiteral("Open Memory"), m_bar);
  m_openMemory->setFlat(true);
  connect(m_openMemory, &QPushButton::clicked, this, [this] {
    if (m_actions.openMemory) m_actions.openMemory();
  });
  footer->addWidget(m_openMemory);
  footer->addSpacing(8);
  m_keep = new QPushButton(QStringLiteral("Keep"), m_bar);
  m_keep->setDefault(false);
  m_keep->setAutoDefault(false);
  connect(m_keep, &QPushButton::clicked, this, [this] {
    if (m_push.isActive()) pushText();
    m_model.keep();
  });
  footer->addWidget(m_keep);
  column->addLayout(footer);

  // A short field is handed to the model at each key; a long one (a large paste) only once
  // typing pauses or before it is kept, so a key never copies megabytes.
  m_push.setSingleShot(true);
  m_push.setInterval(400);
  connect(&m_push, &QTimer::timeout, this, &CaptureView::pushText);
  connect(m_text, &QPlainTextEdit::textChanged, this, [this] {
    if (m_syncing) return;
    if (m_text->document()->characterCount() <= kEagerText) {
      pushText();
    } else {
      m_push.start();
    }
  });
  connect(m_text->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
          &CaptureView::fitText);
  connect(m_picker, &QComboBox::activated, this, [this](int index) {
    m_model.setAssistant(m_picker->itemData(index).toString().toStdString());
  });
  connect(&m_model, &CaptureModel::textChanged, this, [this] {
    if (m_pushing || m_text->toPlainText().toStdString() == m_model.text()) return;
    m_syncing = true;
    m_text->setPlainText(qs(m_model.text()));
    m_syncing = false;
  });
  connect(&m_model, &CaptureModel::textChanged, this, &CaptureView::refreshFooter);
  connect(&m_model, &CaptureModel::filesChanged, this, &CaptureView::refreshFiles);
  connect(&m_model, &CaptureModel::askingChanged, this, &CaptureView::refreshFooter);
  connect(&m_model, &CaptureModel::keepingChanged, this, &CaptureView::refreshFooter);
  connect(&m_model, &CaptureModel::assistantChanged, this, &CaptureView::refreshSkin);
  connect(&m_model, &CaptureModel::assistantChanged, this, &CaptureView::refreshPicker);
  connect(&m_model, &CaptureModel::tailChanged, this, &CaptureView::refreshTail);
  connect(&m_model, &CaptureModel::stateChanged, this, [this] {
    refreshFooter();
    const CaptureModel::State& state = m_model.state();
    if (state.kind == CaptureModel::State::Kind::writing) focusText();
    // The bar closes soon after a keep, as it does when dismissed: the keep is said, once. A
    // problem is said as well: the bar stays open, and Return would seem to have done nothing.
    if (state.kind == CaptureModel::State::Kind::kept || state.kind == CaptureModel::State::Kind::problem)
      Announcer::say(m_status, qs(state.message));
  });
  connect(&m_model.session(), &Session::settingsChanged, this, [this] {
    refreshSkin();
    refreshPicker();
  });

  refreshSkin();
  refreshPicker();
  refreshFiles();
  refreshTail();
  refreshFooter();
  fitText();
}

void CaptureView::pushText() {
  m_push.stop();
  m_pushing = true;
  m_model.setText(m_text->toPlainText().toStdString());
  m_pushing = false;
}

void CaptureView::fitText() {
  // Grows with its text from one line to five; more scrolls inside. Up to five every line shows,
  // so no scroll bar takes width from the wrapping.
  const FieldLines::Fit fit = FieldLines::measure(*m_text, 5);
  m_text->setVerticalScrollBarPolicy(fit.more ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  const int height = fit.height + 2 * int(m_text->document()->documentMargin()) + 6;
  if (height != m_text->height()) m_text->setFixedHeight(height);
}

Skin CaptureView::skin() const {
  const AppSettings& settings = m_model.session().settings();
  const auto entry = std::ranges::find_if(settings.assistants,
                                          [&](const AssistantEntry& e) { return e.id == m_model.assistant(); });
  const std::string accent = entry == settings.assistants.end() ? std::string() : entry->accent;
  const bool schemeDark = QApplication::palette().color(QPalette::Window).lightnessF() < 0.5;
  return SkinCatalog::skin(settings.skin, settings.customSkin).withAssistantAccent(accent, schemeDark);
}

QWidget* CaptureView::fileStrip() const {
  return m_strip;
}

void CaptureView::refreshSkin() {
  const Skin s = skin();
  Skinned::apply(this, s);
  m_face->setColour(Skinned::accent(this));
  m_text->setFont(Skinned::textFont(TextStyle::title3, font()));
  // The field draws on the bar: its text and prompt in the skin's text colours.
  m_text->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; color: %1; }")
                            .arg(Skinned::primaryText(this).name()));
  QPalette field = m_text->palette();
  field.setColor(QPalette::PlaceholderText, Skinned::secondaryText(this));
  m_text->setPalette(field);
  fitText();
  const QFont caption = Skinned::textFont(TextStyle::caption, font());
  m_status->setFont(caption);
  m_openMemory->setFont(caption);
  Skinned::dressProminent(m_keep, this);
  update();
}

void CaptureView::refreshPicker() {
  const auto& assistants = m_model.session().settings().assistants;
  m_picker->setVisible(assistants.size() >= 2);
  m_picker->clear();
  int current = -1;
  for (const AssistantEntry& entry : assistants) {
    if (entry.id == m_model.assistant()) current = m_picker->count();
    m_picker->addItem(qs(entry.name), qs(entry.id));
  }
  m_picker->setCurrentIndex(current);
}

void CaptureView::refreshFiles() {
  auto* layout = static_cast<QBoxLayout*>(m_tiles->layout());
  while (QLayoutItem* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const CaptureModel::File& file : m_model.files()) {
    const QUuid id = file.id;
    auto remove = [this, id] { m_model.remove(id); };
    // Each at its own height, on the strip's foot: a chip beside a picture is not stretched to it.
    layout->addWidget(file.preview.isNull() ? chip(file, remove, m_tiles) : pictureTile(file, remove, m_tiles), 0,
                      Qt::AlignBottom);
  }
  FittedStrip::fit(m_strip);
  m_strip->setVisible(!m_model.files().empty());
  refreshFooter();
}

void CaptureView::refreshTail() {
  const auto tail = m_model.tail();
  m_row->setContentsMargins(tail == CapturePlacement::Tail::leading ? kTailWidth : 0, 0,
                            tail == CapturePlacement::Tail::trailing ? kTailWidth : 0, 0);
  update();
}

void CaptureView::refreshFooter() {
  using Kind = CaptureModel::State::Kind;
  const CaptureModel::State& state = m_model.state();
  QColor colour = Skinned::secondaryText(this);
  QString text;
  switch (state.kind) {
    case Kind::writing:
      if (m_model.needsWords()) {
        text = m_model.anyPicture() ? QStringLiteral("Say what this picture is, then Return. It is how you will find it later.")
                                    : QStringLiteral("Say what this file is, then Return. It is how you will find it later.");
      } else {
        text = QStringLiteral("Return keeps it in memory. Paste or drop files. Esc closes.");
      }
      break;
    case Kind::kept:
      text = QStringLiteral("\u2714 ") + qs(state.message);
      colour = Skinned::positive(this);
      break;
    case Kind::problem:
      text = QStringLiteral("\u26A0 ") + qs(state.message);
      colour = Skinned::caution(this);
      break;
  }
  m_status->setText(text);
  // Only a change is told: each set is heard again.
  Announcer::keepName(m_status, text);
  // Over the bar's own fill: secondary grey and caution orange do not read on every skin as
  // they are. Aimed past 4.5:1, as thin strokes are drawn blended into the fill.
  const QColor ground = Skinned::background(this);
  colour = toQColor(RGB{colour.redF(), colour.greenF(), colour.blueF()}.readable(
      {ground.redF(), ground.greenF(), ground.blueF()}, 6.0));
  QPalette p = m_status->palette();
  p.setColor(QPalette::WindowText, colour);
  m_status->setPalette(p);
  m_openMemory->setVisible(state.kind == Kind::problem && !m_model.session().memories());
  m_keep->setEnabled(!m_model.keeping() && !m_model.needsWords() && (m_model.hasWords() || !m_model.files().empty()));
  m_text->setPlaceholderText(qs(m_model.placeholder()));
}

void CaptureView::focusText() {
  if (isVisible()) m_text->setFocus(Qt::OtherFocusReason);
}

void CaptureView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  focusText();
}

QPainterPath CaptureView::outline() const {
  const QRectF bar = QRectF(m_bar->geometry());
  QPainterPath shape;
  shape.addRoundedRect(bar, 14, 14);
  if (const auto tail = m_model.tail()) {
    const bool leading = *tail == CapturePlacement::Tail::leading;
    const double x = leading ? bar.left() - kTailWidth + 1 : bar.right() - 1;
    shape = shape.united(bubbleTailPath(QRectF(x, bar.center().y() - 9, kTailWidth, 18), *tail, false));
  }
  return shape;
}

void CaptureView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor fill = Skinned::background(this);
  QColor line = Skinned::accent(this);
  line.setAlphaF(0.45f);
  const QRectF bar = QRectF(m_bar->geometry());
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(bar, 14, 14);
  painter.setPen(QPen(line, 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(bar.adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
  if (const auto tail = m_model.tail()) {
    const bool leading = *tail == CapturePlacement::Tail::leading;
    // 10 x 18, centred on the bar's side and moved 1 point over its border.
    const double x = leading ? bar.left() - kTailWidth + 1 : bar.right() - 1;
    const QRectF box(x, bar.center().y() - 9, kTailWidth, 18);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawPath(bubbleTailPath(box, *tail, false));
    painter.setPen(QPen(line, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(bubbleTailPath(box, *tail, true));
  }
}

bool CaptureView::paste(QClipboard::Mode mode) {
  auto done = [this, mode](ClipboardOffers::Outcome outcome) { pasted(std::move(outcome), mode); };
  if (mode == QClipboard::Selection) {
    m_offers->readSelection(done);
  } else {
    m_offers->read(done);
  }
  return true;
}

void CaptureView::pasted(ClipboardOffers::Outcome read, QClipboard::Mode mode) {
  using platform::ClipboardFailure;
  if (!read) {
    if (read.error() == ClipboardFailure::noAnswer) {
      m_model.setState(CaptureModel::State::problem(ClipboardOffers::kNoAnswer));
    } else if (read.error() == ClipboardFailure::unavailable && mode == QClipboard::Selection) {
      const QString text = QGuiApplication::clipboard()->text(QClipboard::Selection);
      if (!keptAsFile(text)) m_text->insertPlainText(text);
    } else if (read.error() == ClipboardFailure::unavailable && !pasteThroughQt()) {
      const QString text = QGuiApplication::clipboard()->text();
      if (!keptAsFile(text)) m_text->insertPlainText(text);
    }
    return;
  }
  // The selection is pasted as its text, as Qt's own middle click does; the pictures an offer
  // names are fetched from the clipboard.
  ClipboardOffers::Outcome outcome =
      mode == QClipboard::Selection ? platform::ClipboardOffer{.text = std::move(read->text)} : std::move(*read);
  std::vector<std::filesystem::path> files;
  for (const std::string& uri : outcome->uris) {
    const QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(uri));
    if (url.isLocalFile()) files.emplace_back(url.toLocalFile().toStdString());
  }
  if (!files.empty()) {
    CaptureFiles::readInto(m_model, std::move(files));
    return;
  }
  if (outcome->text) {
    if (outcome->text->size() > ClipboardOffers::kLimit) {
      m_model.setState(CaptureModel::State::problem(kTooMuchText));
      return;
    }
    const QString text = QString::fromStdString(*outcome->text);
    if (keptAsFile(text)) return;
    m_text->insertPlainText(text);
    // A paste that worked: a failed one's words no longer hold.
    if (m_model.state().kind == CaptureModel::State::Kind::problem) m_model.setState(CaptureModel::State::writing());
    return;
  }
  for (const char* type : {"image/png", "image/tiff"}) {
    if (std::ranges::find(outcome->types, type) == outcome->types.end()) continue;
    m_offers->readPicture(type, CaptureModel::kSizeLimit, [this](const std::optional<std::string>& bytes) {
      if (!bytes) {
        m_model.setState(CaptureModel::State::problem(ClipboardOffers::kNoAnswer));
        return;
      }
      CaptureFiles::pictureInto(m_model, *bytes, "Pasted image");
    });
    return;
  }
}

bool CaptureView::keptAsFile(const QString& text) {
  // The field lays a long line out whole on the GUI thread, and again at each key: seconds for
  // megabytes on one line. Text that would take the field past the limit, in one paste or in
  // many, waits in the strip as a text file instead.
  const auto inField = static_cast<size_t>(std::max(0, m_text->document()->characterCount() - 1));
  if (inField + static_cast<size_t>(text.size()) <= ClipboardOffers::kLongPaste) return false;
  m_model.add(text.toStdString(), ClipboardOffers::kPastedText, QImage());
  return true;
}

bool CaptureView::pasteThroughQt() {
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  if (!mime) return false;
  std::vector<std::filesystem::path> files;
  for (const QUrl& url : mime->urls()) {
    if (url.isLocalFile()) files.emplace_back(url.toLocalFile().toStdString());
  }
  if (!files.empty()) {
    CaptureFiles::readInto(m_model, std::move(files));
    return true;
  }
  if (mime->hasText()) return false;
  return CaptureFiles::takePicture(m_model, *mime);
}

bool CaptureView::take(const QMimeData& mime) {
  std::vector<std::filesystem::path> files;
  bool hadURL = false;
  for (const QUrl& url : mime.urls()) {
    hadURL = true;
    if (url.isLocalFile()) files.emplace_back(url.toLocalFile().toStdString());
  }
  if (!files.empty()) {
    CaptureFiles::readInto(m_model, std::move(files));
    return true;
  }
  // An item that gives a URL is taken as a URL only.
  if (!hadURL && CaptureFiles::takePicture(m_model, mime)) return true;
  m_model.setState(CaptureModel::State::problem(kNothingUsable));
  return false;
}

void CaptureView::dragEnterEvent(QDragEnterEvent* event) {
  const QMimeData* mime = event->mimeData();
  // The forms alone: the drag's data is read once it is dropped, off the GUI thread.
  const bool taking = (mime->hasUrls() || mime->hasImage()) && (event->possibleActions() & Qt::CopyAction);
  m_drops->over(*mime, taking);
  if (taking) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void CaptureView::dragLeaveEvent(QDragLeaveEvent* event) {
  m_drops->left();
  QWidget::dragLeaveEvent(event);
}

void CaptureView::dropEvent(QDropEvent* event) {
  m_drops->left();
  if (take(*event->mimeData())) {
    event->setDropAction(Qt::CopyAction);  // a copy, never a move
    event->accept();
  } else {
    event->ignore();
  }
}

void CaptureView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    if (m_actions.close) m_actions.close();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool CaptureView::eventFilter(QObject* watched, QEvent* event) {
  // The middle button's paste of the selection, read as Ctrl+V reads the clipboard.
  if (watched == m_textArea && FieldPaste::selectionPaste(m_text, event)) return paste(QClipboard::Selection);
  // A new width wraps the text anew.
  if (watched == m_text && event->type() == QEvent::Resize &&
      static_cast<QResizeEvent*>(event)->size().width() != static_cast<QResizeEvent*>(event)->oldSize().width()) {
    fitText();
  }
  if (watched == m_text && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const auto mods = key->modifiers() & ~Qt::KeypadModifier;
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && mods == Qt::NoModifier) {
      if (m_push.isActive()) pushText();
      m_model.keep();
      return true;
    }
    if (key->key() == Qt::Key_Escape) {
      if (m_actions.close) m_actions.close();
      return true;
    }
    if ((key->key() == Qt::Key_V && mods == Qt::ControlModifier) || key->matches(QKeySequence::Paste)) return paste();
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace tovik
