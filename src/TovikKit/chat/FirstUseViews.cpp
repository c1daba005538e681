/*
 * Builds the two first-use pages: a greeting with face, suggestion chips, a starting block and a
 * changes button, and a prompt to set up an AI. The greeting's constructor creates the fixed
 * widgets once, and `refresh()` then copies the model's state into them, hides what does not apply
 * and rebuilds the chips when their list differs. Clicks go straight to the model or to the
 * callbacks in its `parts()`, and the page itself keeps little beyond the suggestions last shown.
 * The prompt has no refresh: its texts are fixed at construction. Both pages paint something of
 * their own around their child widgets, placed by the children's geometry.
 */
#include "TovikKit/chat/FirstUseViews.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include "TovikKit/looks/FaceView.h"
#include "TovikKit/chat/ChatLook.h"
#include "TovikKit/chat/ChatPanelModel.h"
#include "TovikKit/chat/Symbols.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/looks/PlainText.h"

namespace tovik {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// Sets both text roles, so one call serves labels and buttons alike. The palette is changed as a
// copy and handed back, which leaves the widget's other colours as they were.
void setInk(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::ButtonText, colour);
  widget->setPalette(palette);
}

// A starter suggestion on the chip surface, shaped as the assistant's bubble.
class SuggestionChip final : public QAbstractButton {
 public:
  SuggestionChip(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setAccessibleName(text);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFont(Skinned::textFont(TextStyle::callout, font()));
    // Fixed both ways, so the layout gives the chip exactly its `sizeHint()` and the wrapping
    // measured there holds when painting.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override {
    const QFontMetrics metrics(font());
    // 24 is the 12 of padding on each side that `paintEvent` takes off again, and 2 is slack
    // against wrapping a text that just fits. A text 100 wide gives a chip of 126; one 400 wide is
    // capped at 300 and wraps within 276.
    const int width = std::min(300, metrics.horizontalAdvance(text()) + 24 + 2);
    // The 1000 is only room for wrapping; the height used is that of the wrapped text, plus 6
    // above and 6 below.
    const QRect wrapped = metrics.boundingRect(QRect(0, 0, width - 24, 1000), Qt::TextWordWrap, text());
    return QSize(width, wrapped.height() + 12);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Skin& skin = Skinned::of(this);
    // Half a pixel in on each side, so the outline one pixel wide lies within the widget instead
    // of being cut at its edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The path below reads the four radii clockwise from the top left: top left, top right, bottom
    // right, bottom left. Each corner is a quadratic curve with the box's own corner as its
    // control point.
    const auto r = BubbleOutline::corners(skin.bubble, skin.radius, false, box.width(), box.height());
    QPainterPath path;
    path.moveTo(box.left() + r[0], box.top());
    path.lineTo(box.right() - r[1], box.top());
    path.quadTo(box.topRight(), QPointF(box.right(), box.top() + r[1]));
    path.lineTo(box.right(), box.bottom() - r[2]);
    path.quadTo(box.bottomRight(), QPointF(box.right() - r[2], box.bottom()));
    path.lineTo(box.left() + r[3], box.bottom());
    path.quadTo(box.bottomLeft(), QPointF(box.left(), box.bottom() - r[3]));
    path.lineTo(box.left(), box.top() + r[0]);
    path.quadTo(box.topLeft(), QPointF(box.left() + r[0], box.top()));
    // A skin without a surface colour gets a faint wash of the text colour instead, at 7 percent,
    // which follows light and dark text alike.
    QColor surface = skin.surface ? toQColor(*skin.surface) : Skinned::primaryText(this);
    if (!skin.surface) surface.setAlphaF(0.07);
    QColor outline = Skinned::accent(this);
    outline.setAlphaF(hasFocus() || underMouse() ? 0.8 : 0.35);
    p.setPen(QPen(outline, 1));
    p.setBrush(surface);
    p.drawPath(path);
    p.setPen(Skinned::primaryText(this));
    p.drawText(rect().adjusted(12, 6, -12, -6), Qt::AlignCenter | Qt::TextWordWrap, text());
  }
  void changeEvent(QEvent* event) override {
    QAbstractButton::changeEvent(event);
    // The size hint is measured with the font, so the layout has to ask for it again.
    if (event->type() == QEvent::FontChange) updateGeometry();
  }
};

}  // namespace

// ---- GreetingView ----

GreetingView::GreetingView(ChatPanelModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(10);
  // This stretch and the equal one at the end keep the content centred vertically.
  column->addStretch(1);

  LiveTovikFace::Options face;
  face.size = 96;
  face.showsBubble = false;
  m_face = new LiveTovikFace(face, this);
  column->addWidget(m_face, 0, Qt::AlignHCenter);

  m_hello = PlainText::label({}, this);
  QFont title = Skinned::textFont(TextStyle::title3, font());
  title.setBold(true);
  m_hello->setFont(title);
  m_hello->setAlignment(Qt::AlignCenter);
  m_hello->setWordWrap(true);
  column->addWidget(m_hello);

  auto* hint = new QLabel("Type below, or hold Space and talk.", this);
  hint->setFont(Skinned::textFont(TextStyle::callout, font()));
  hint->setAlignment(Qt::AlignCenter);
  hint->setObjectName("hint");
  column->addWidget(hint);

  m_chips = new QWidget(this);
  auto* chips = new QVBoxLayout(m_chips);
  chips->setContentsMargins(0, 6, 0, 0);
  chips->setSpacing(6);
  column->addWidget(m_chips, 0, Qt::AlignHCenter);

  m_startHere = new QWidget(this);
  m_startHere->setObjectName("startHere");
  m_startHere->setMaximumWidth(420);
  auto* block = new QVBoxLayout(m_startHere);
  block->setContentsMargins(12, 12, 12, 12);
  block->setSpacing(10);
  m_startText = PlainText::label({}, m_startHere);
  m_startText->setWordWrap(true);
  m_startText->setAlignment(Qt::AlignCenter);
  m_startText->setFont(Skinned::textFont(TextStyle::callout, font()));
  block->addWidget(m_startText);
  auto* keepRow = new QHBoxLayout;
  keepRow->setSpacing(8);
  auto* keepFile = new QPushButton("Keep a File\u2026", m_startHere);
  keepFile->setAccessibleName("Keep a File");
  connect(keepFile, &QPushButton::clicked, this, [this] {
    QFileDialog dialog(window(), q(m_model.keepFilesMessage()));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    // Cancelling leaves the model untouched.
    if (dialog.exec() != QDialog::Accepted) return;
    std::vector<std::filesystem::path> files;
    for (const QString& file : dialog.selectedFiles()) files.emplace_back(file.toStdString());
    m_model.keepFiles(files);
  });
  auto* keepPrivately = new QPushButton("Keep Something Privately", m_startHere);
  connect(keepPrivately, &QPushButton::clicked, this, [this] {
    // Toggled only when off, so a second click does not switch private keeping off again; the
    // focus is asked for either way.
    if (!m_model.privately()) m_model.togglePrivately();
    emit m_model.focusComposer();
  });
  keepRow->addStretch(1);
  keepRow->addWidget(keepFile);
  keepRow->addWidget(keepPrivately);
  keepRow->addStretch(1);
  block->addLayout(keepRow);
  m_areas = new QWidget(m_startHere);
  auto* areas = new QVBoxLayout(m_areas);
  areas->setContentsMargins(0, 4, 0, 0);
  areas->setSpacing(6);
  // The trailing underscore is needed because `or` is an operator word in C++.
  auto* or_ = new QLabel("Or start a Tovik for\u2026", m_areas);
  or_->setObjectName("quiet");
  or_->setFont(Skinned::textFont(TextStyle::caption, font()));
  or_->setAlignment(Qt::AlignCenter);
  areas->addWidget(or_);
  auto* areaRow = new QHBoxLayout;
  areaRow->setSpacing(6);
  areaRow->addStretch(1);
  for (const char* name : {"Money", "Travel", "Health", "Home papers"}) {
    auto* button = new QPushButton(name, m_areas);
    // `name` is captured as a pointer, which is fine because string literals last as long as the
    // program.
    connect(button, &QPushButton::clicked, this, [this, name] { m_model.startTovik(name); });
    areaRow->addWidget(button);
  }
  areaRow->addStretch(1);
  areas->addLayout(areaRow);
  auto* each = new QLabel("Each keeps a memory of its own.", m_areas);
  each->setObjectName("quiet");
  each->setFont(Skinned::textFont(TextStyle::caption2, font()));
  each->setAlignment(Qt::AlignCenter);
  areas->addWidget(each);
  block->addWidget(m_areas);
  column->addWidget(m_startHere, 0, Qt::AlignHCenter);

  m_changes = new QToolButton(this);
  m_changes->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  m_changes->setAutoRaise(true);
  m_changes->setToolTip("See what your assistant changed in your projects.");
  connect(m_changes, &QToolButton::clicked, this, [this] {
    // The callback is optional and looked up at each click, so it may be set after this view is
    // built.
    if (m_model.parts().reviewChange) m_model.parts().reviewChange();
  });
  column->addWidget(m_changes, 0, Qt::AlignHCenter);
  column->addStretch(1);
  // Must come last: it uses the widgets created above without checking them for null.
  refresh();
}

void GreetingView::refresh() {
  const QColor muted = Skinned::secondaryText(this);
  m_face->setMood(m_model.mood());
  m_face->setColour(Skinned::accent(this));
  m_hello->setText(q(m_model.hello()));
  // Found by object name, so the name set in the constructor and the one here must stay the same.
  setInk(findChild<QLabel*>("hint"), muted);
  for (auto* quiet : findChildren<QLabel*>("quiet")) setInk(quiet, muted);
  const auto suggestions = m_model.suggestions();
  // Chips are rebuilt only for a different list; an unchanged one keeps its widgets, and with them
  // the keyboard focus.
  if (suggestions != m_shownSuggestions) {
    m_shownSuggestions = suggestions;
    auto* chips = m_chips->layout();
    while (QLayoutItem* item = chips->takeAt(0)) {
      // `takeAt` hands over the layout item but does not delete its widget, so both are deleted
      // here, the widget first because it is reached through the item.
      delete item->widget();
      delete item;
    }
    for (const std::string& text : suggestions) {
      auto* chip = new SuggestionChip(q(text), m_chips);
      // `text` is copied into the handler, since the list it refers to ends with this call.
      connect(chip, &QAbstractButton::clicked, this, [this, text] { m_model.useSuggestion(text); });
      // The cast gives access to `addWidget` with an alignment, and holds because the constructor
      // gave `m_chips` a `QVBoxLayout`.
      static_cast<QVBoxLayout*>(chips)->addWidget(chip, 0, Qt::AlignHCenter);
    }
  }
  const bool startHere = m_model.showsStartHere();
  m_startHere->setVisible(startHere);
  // Texts and colours of the block are renewed only while it is to be shown; when it returns, this
  // same branch brings them up to date.
  if (startHere) {
    m_startText->setText(q(m_model.startHereText()));
    setInk(m_startText, muted);
    m_areas->setVisible(m_model.showsStartAreas());
  }
  const auto changes = m_model.changesText();
  // No value means there is nothing to show, and the button goes away with its space.
  m_changes->setVisible(changes.has_value());
  if (changes) {
    m_changes->setText(q(*changes));
    m_changes->setIcon(Symbols::icon("doc.text.magnifyingglass", muted));
  }
  update();
}

// Paints the tinted panel behind the starting block. The block is a direct child, so its
// `geometry()` is already in this widget's coordinates, and children are drawn on top of it.
void GreetingView::paintEvent(QPaintEvent*) {
  if (!m_startHere->isVisible()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor tint = Skinned::accent(this);
  tint.setAlphaF(0.10);
  painter.setPen(Qt::NoPen);
  painter.setBrush(tint);
  // The skin's radius is capped at 12: a skin with 20 gets 12, one with 6 keeps 6.
  const double radius = std::min(Skinned::of(this).radius, 12.0);
  painter.drawRoundedRect(QRectF(m_startHere->geometry()), radius, radius);
}

// ---- SetupPromptView ----

SetupPromptView::SetupPromptView(ChatPanelModel& model, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(12);
  column->addStretch(1);
  column->addSpacing(44);  // the drawn symbol
  auto* title = new QLabel("Give Tovik an AI to get started.", this);
  title->setFont(Skinned::textFont(TextStyle::headline, font()));
  title->setAlignment(Qt::AlignCenter);
  column->addWidget(title);
  auto* words = new QLabel("A free Gemini key takes a minute. A Claude key, or a model on this computer, work too.", this);
  words->setWordWrap(true);
  words->setAlignment(Qt::AlignCenter);
  setInk(words, Skinned::secondaryText(this));
  column->addWidget(words);
  m_open = new QPushButton("Open Settings", this);
  m_open->setDefault(true);
  m_open->setAutoDefault(true);
  // The capture refers to the model itself, not to the constructor's parameter, so it stays valid
  // after construction for as long as the model lives.
  connect(m_open, &QPushButton::clicked, this, [&model] {
    if (model.parts().openSettings) model.parts().openSettings();
  });
  column->addWidget(m_open, 0, Qt::AlignHCenter);
  column->addStretch(1);
  // The panel is no dialog: a default button alone answers no key. Return presses it while
  // the prompt is shown.
  for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
    // `Key_Return` is the main key and `Key_Enter` the keypad's. The window context lets them work
    // wherever the focus is in the window, and going through `click()` runs the same handler as
    // the mouse.
    auto* press = new QShortcut(QKeySequence(key), this, nullptr, nullptr, Qt::WindowShortcut);
    connect(press, &QShortcut::activated, m_open, &QPushButton::click);
  }
}

void SetupPromptView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Takes the first label found, which is the title because it is created before the other one;
  // adding a label ahead of it would move the symbol.
  const auto* title = findChild<QLabel*>();
  // The symbol is 40 high, so starting 52 above the title leaves a gap of 12: with the title at
  // 200 it spans 148 to 188. Without a title it starts 60 above the middle.
  const double y = title ? title->geometry().top() - 52 : height() / 2.0 - 60;
  Symbols::draw(painter, QRectF(width() / 2.0 - 20, y, 40, 40), "gearshape.2", Skinned::secondaryText(this));
}

}  // namespace tovik
