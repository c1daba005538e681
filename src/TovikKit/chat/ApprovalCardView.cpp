#include "TovikKit/chat/ApprovalCardView.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QShortcut>
#include <QFontDatabase>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "TovikKit/chat/LongTextWindow.h"
#include "TovikKit/chat/Symbols.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/looks/TextInks.h"
#include "TovikKit/looks/PlainText.h"
#include "TovikKit/looks/AccessibleToggles.h"

namespace tovik {

namespace {

constexpr int kBodyHeight = 140;
// The rows, reason and details scroll past this height, so the buttons stay in the panel
// however long an argument is.
constexpr int kRowsHeight = 180;
// The least a scrolling part is squeezed to in a short panel: about two lines.
constexpr int kLeastScrolled = 36;

// A scroll area as high as what it holds, at most `limit`.
class BoundedScroll final : public QScrollArea {
 public:
  BoundedScroll(int limit, QWidget* parent) : QScrollArea(parent), m_limit(limit) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  }
  void hold(QWidget* content) {
    setWidget(content);
    content->installEventFilter(this);
  }
  QSize sizeHint() const override { return {QScrollArea::sizeHint().width(), wanted()}; }
  // A short panel may squeeze it to a few lines; it scrolls the rest.
  QSize minimumSizeHint() const override { return {0, std::min(wanted(), kLeastScrolled)}; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The details opening or the width changing changes how high the rows are.
    if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
    return QScrollArea::eventFilter(watched, event);
  }
  void resizeEvent(QResizeEvent* event) override {
    QScrollArea::resizeEvent(event);
    if (event->oldSize().width() != event->size().width()) updateGeometry();
  }

 private:
  int wanted() const {
    const QWidget* content = widget();
    if (!content) return 0;
    const int inner = std::max(200, viewport()->width());
    const int high = content->hasHeightForWidth() ? content->heightForWidth(inner) : content->sizeHint().height();
    return std::min(m_limit, high);
  }
  int m_limit;
};

// Places to wrap in every stretch of text without a space of its own, so a long value or
// address wraps anywhere and can be read to its end; the screen reader is given the text as
// it stands.
QString wrappable(const QString& text) {
  constexpr int kRun = 16;
  QString out;
  out.reserve(text.size() + text.size() / kRun);
  int run = 0;
  for (const QChar c : text) {
    out += c;
    run = c.isSpace() ? 0 : run + 1;
    if (run >= kRun && !c.isHighSurrogate()) {
      out += QChar(0x200B);
      run = 0;
    }
  }
  return out;
}

// Shows the card's cut of `text`: a huge argument costs the window no more than a short one.
// How much of a text the card shows cut is said: a screen reader reads the name of the label at
// once, and kilobytes of it held the card's choices back. The shown text stays the label's text.
constexpr qsizetype kSaidOfCut = 200;

// `text` as a screen reader is told it: as shown, or the start of what is shown when the card cuts it.
QString saidOf(const std::string& text) {
  const QString plain = QString::fromStdString(ApprovalCard::shown(text));
  if (!ApprovalCard::isCut(text)) return plain;
  QString said = plain.simplified();
  qsizetype end = std::min(kSaidOfCut, said.size());
  if (end > 0 && end < said.size() && said.at(end - 1).isHighSurrogate()) --end;
  return said.left(end).trimmed() + QChar(0x2026);
}

QLabel* selectableLabel(const std::string& text, QWidget* parent) {
  const QString plain = QString::fromStdString(ApprovalCard::shown(text));
  auto* label = new QLabel(wrappable(plain), parent);
  if (ApprovalCard::isCut(text)) {
    label->setAccessibleName(saidOf(text));
  } else if (label->text() != plain) {
    label->setAccessibleName(plain);
  }
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return label;
}

// The symbol of the card in the accent colour.
class CardSymbol final : public QWidget {
 public:
  CardSymbol(std::string name, QWidget* parent) : QWidget(parent), m_name(std::move(name)) { setFixedSize(18, 18); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    Symbols::draw(painter, rect(), m_name, Skinned::accent(this));
  }

 private:
  std::string m_name;
};

}  // namespace

ApprovalCardView::ApprovalCardView(ApprovalCard card, std::optional<std::string> technical,
                                   std::function<void(ApprovalChoice)> answer, QWidget* parent)
    : QFrame(parent), m_card(std::move(card)), m_answer(std::move(answer)) {
  setAccessibleName(QString::fromStdString(ApprovalCard::shown(m_card.title)));
  setFocusPolicy(Qt::StrongFocus);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(12, 12, 12, 12);
  outer->setSpacing(10);

  auto* head = new QHBoxLayout;
  head->setSpacing(8);
  head->addWidget(new CardSymbol(m_card.symbol, this), 0, Qt::AlignTop);
  auto* title = selectableLabel(m_card.title, this);
  title->setFont(Skinned::textFont(TextStyle::headline, font()));
  head->addWidget(title, 1);
  outer->addLayout(head);

  if (m_card.body) {
    auto* body = selectableLabel(*m_card.body, this);
    body->setFont(Skinned::textFont(TextStyle::callout, font()));
    body->setContentsMargins(10, 10, 10, 10);
    // Read out as what it says; "Details" only describes it.
    body->setAccessibleName(QString::fromStdString(ApprovalCard::shown(*m_card.body)));
    body->setAccessibleDescription("Details");
    auto* scroller = new QScrollArea(this);
    scroller->setObjectName("approvalBody");
    // A Tab stop of its own, so the keyboard scrolls a long body.
    scroller->setAccessibleName("Details");
    scroller->setFocusPolicy(Qt::TabFocus);
    scroller->setWidget(body);
    scroller->setWidgetResizable(true);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // See-through without a style sheet: one would give the label the style's own text
    // colour instead of the skin's (black on the dark skins).
    scroller->setAutoFillBackground(false);
    scroller->viewport()->setAutoFillBackground(false);
    body->setAutoFillBackground(false);  // after setWidget, which turns it on
    // As high as the text, at most 140 points; beyond that it scrolls. A short panel may
    // give it less, down to a few lines, rather than lay the card's rows over each other.
    body->setMinimumWidth(10);
    const int wanted = body->heightForWidth(std::max(200, width() - 24));
    const int high = std::min(kBodyHeight, std::max(wanted, body->sizeHint().height()));
    scroller->setMaximumHeight(high);
    scroller->setMinimumHeight(std::min(high, kLeastScrolled));
    scroller->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    outer->addWidget(scroller);
  }

  // Everything between the body and the buttons, readable in full by scrolling.
  auto* held = new QWidget(this);
  held->setObjectName("approvalRows");
  held->setAutoFillBackground(false);
  auto* heldColumn = new QVBoxLayout(held);
  heldColumn->setContentsMargins(0, 0, 0, 0);
  heldColumn->setSpacing(10);

  if (!m_card.fields.empty()) {
    auto* rows = new QVBoxLayout;
    rows->setSpacing(4);
    for (const auto& field : m_card.fields) {
      auto* row = new QHBoxLayout;
      row->setSpacing(8);
      auto* label = PlainText::label(QString::fromStdString(field.label), held);
      label->setFixedWidth(64);
      label->setFont(Skinned::textFont(TextStyle::caption, font()));
      QPalette muted = label->palette();
      muted.setColor(QPalette::WindowText, Skinned::secondaryText(this));
      label->setPalette(muted);
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      auto* value = selectableLabel(field.value, held);
      value->setMinimumWidth(10);
      value->setFont(Skinned::textFont(TextStyle::caption, font()));
      row->addWidget(label, 0, Qt::AlignTop);
      row->addWidget(value, 1);
      rows->addLayout(row);
    }
    heldColumn->addLayout(rows);
  }

  if (m_card.reason) {
    auto* reason = selectableLabel(*m_card.reason, held);
    reason->setFont(Skinned::textFont(TextStyle::caption, font()));
    QPalette muted = reason->palette();
    muted.setColor(QPalette::WindowText, Skinned::secondaryText(this));
    reason->setPalette(muted);
    heldColumn->addWidget(reason);
  }

  if (technical) {
    auto* toggle = new QToolButton(held);
    toggle->setCheckable(true);
    // Read as a switch: a screen reader says a check box's state and each flip, not a button's.
    // Marked before its text, which makes its accessible interface when a screen reader listens.
    AccessibleToggles::markAsSwitch(toggle);
    toggle->setText("Technical details");
    toggle->setChecked(false);
    toggle->setArrowType(Qt::RightArrow);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setAutoRaise(true);
    toggle->setFont(Skinned::textFont(TextStyle::caption, font()));
    auto* details = selectableLabel(*technical, held);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(Skinned::textFont(TextStyle::caption, font()).pointSizeF());
    details->setFont(mono);
    details->setVisible(false);
    connect(toggle, &QToolButton::toggled, this, [toggle, details](bool open) {
      details->setVisible(open);
      toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    });
    heldColumn->addWidget(toggle, 0, Qt::AlignLeft);
    heldColumn->addWidget(details);
    auto* hint = new QLabel("You can also hold the talk key and say yes or no, or say what to change.", held);
    hint->setWordWrap(true);
    hint->setFont(Skinned::textFont(TextStyle::caption, font()));
    QPalette muted = hint->palette();
    muted.setColor(QPalette::WindowText, Skinned::secondaryText(this));
    hint->setPalette(muted);
    heldColumn->addWidget(hint);
  }

  if (!heldColumn->isEmpty()) {
    auto* scroller = new BoundedScroll(kRowsHeight, this);
    scroller->setObjectName("approvalRowsScroll");
    scroller->setAccessibleName("More details");
    scroller->setFocusPolicy(Qt::TabFocus);
    scroller->hold(held);
    // The card's own fill shows through; no style sheet, which would reset the rows' colours.
    scroller->viewport()->setAutoFillBackground(false);
    held->setAutoFillBackground(false);
    outer->addWidget(scroller);
  } else {
    delete held;
  }

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  m_deny = new QPushButton(QString::fromStdString(m_card.deny), this);
  m_deny->setAccessibleName(QString::fromStdString(m_card.deny));
  m_deny->setAutoDefault(false);
  connect(m_deny, &QPushButton::clicked, this, [this] { m_answer(ApprovalChoice::deny); });
  // The cancel key of the window denies, wherever the focus is.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), m_deny, nullptr, nullptr, Qt::WindowShortcut);
  connect(escape, &QShortcut::activated, m_deny, &QPushButton::click);
  buttons->addWidget(m_deny);
  if (cutsAny(technical)) {
    m_showAll = new QPushButton("Show All", this);
    m_showAll->setFlat(true);
    m_showAll->setAutoDefault(false);
    m_showAll->setFont(Skinned::textFont(TextStyle::caption, font()));
    m_showAll->setToolTip("Show the whole of what this is about");
    m_showAll->setAccessibleName("Show All");
    // The whole text is made only when asked for: megabytes in two encodings otherwise.
    connect(m_showAll, &QPushButton::clicked, this, [this, technical] {
      if (!m_window) {
        m_window = new LongTextWindow(QString::fromStdString(ApprovalCard::shown(m_card.title)).left(200),
                                      wholeText(technical), this);
      }
      m_window->show();
      m_window->raise();
      m_window->activateWindow();
    });
  }
  if (m_card.offersAlways) {
    m_always = new QPushButton("Always allow", this);
    m_always->setFlat(true);
    m_always->setAutoDefault(false);
    m_always->setFont(Skinned::textFont(TextStyle::caption, font()));
    m_always->setToolTip("Do this from now on without asking");
    m_always->setAccessibleName("Always allow");
    connect(m_always, &QPushButton::clicked, this, [this] { m_answer(ApprovalChoice::alwaysAllow); });
    buttons->addWidget(m_always);
  }
  if (m_showAll) buttons->addWidget(m_showAll);
  buttons->addStretch(1);
  m_confirm = new QPushButton(QString::fromStdString(m_card.confirm), this);
  m_confirm->setAccessibleName(QString::fromStdString(m_card.confirm));
  m_confirm->setAutoDefault(false);
  // Bordered prominent: the accent fill with its readable text. Qt's own style draws a
  // button lighter and paler than its colour, and lighter still at its top: the fill is
  // darkened until white words read on what is drawn.
  const QColor on = Skinned::onAccent(this);
  QColor fill = Skinned::accent(this);
  const auto rgb = [](const QColor& c) { return RGB{c.redF(), c.greenF(), c.blueF()}; };
  const auto drawnTop = [](const QColor& c) {
    QColor b = c.lighter(100 + std::max(1, (180 - qGray(c.rgb())) / 6));
    b.setHsv(b.hue(), static_cast<int>(b.saturation() * 0.75), b.value());
    return b.lighter(124);
  };
  for (int step = 0; step < 20 && on.lightnessF() > 0.5 && rgb(drawnTop(fill)).contrast(rgb(on)) < kTextContrast; ++step) {
    fill = fill.darker(110);
  }
  QPalette prominent = m_confirm->palette();
  prominent.setColor(QPalette::Button, fill);
  prominent.setColor(QPalette::ButtonText, on);
  m_confirm->setPalette(prominent);
  connect(m_confirm, &QPushButton::clicked, this, [this] { m_answer(ApprovalChoice::allow); });
  buttons->addWidget(m_confirm);
  outer->addLayout(buttons);
}

bool ApprovalCardView::cutsAny(const std::optional<std::string>& technical) const {
  bool cut = ApprovalCard::isCut(m_card.title) || (m_card.body && ApprovalCard::isCut(*m_card.body)) ||
             (technical && ApprovalCard::isCut(*technical));
  for (const auto& field : m_card.fields) cut = cut || ApprovalCard::isCut(field.value);
  return cut;
}

QString ApprovalCardView::wholeText(const std::optional<std::string>& technical) const {
  QStringList parts{QString::fromStdString(m_card.title)};
  if (m_card.body) parts << QString::fromStdString(*m_card.body);
  for (const auto& field : m_card.fields) {
    parts << QString::fromStdString(field.label) + ": " + QString::fromStdString(field.value);
  }
  if (technical) parts << QString::fromStdString(*technical);
  return parts.join("\n\n");
}

QString ApprovalCardView::spoken() const {
  // What is shown is what is said: never megabytes.
  QStringList parts{saidOf(m_card.title)};
  if (m_card.body) parts << saidOf(*m_card.body);
  for (const auto& field : m_card.fields) parts << QString::fromStdString(field.label) + ": " + saidOf(field.value);
  if (m_card.reason) parts << QString::fromStdString(*m_card.reason);
  QStringList choices{QString::fromStdString(m_card.deny)};
  if (m_always) choices << m_always->text();
  choices << QString::fromStdString(m_card.confirm);
  parts << "Choices: " + choices.join(", ") + ".";
  // Each part ends a sentence, so the reader pauses between them.
  for (QString& part : parts) {
    part = part.trimmed();
    if (!part.isEmpty() && !QStringLiteral(".?!:").contains(part.back())) part += '.';
  }
  return parts.join(' ');
}

void ApprovalCardView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double radius = Skinned::of(this).radius;
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QColor fill = Skinned::accent(this);
  fill.setAlphaF(0.10);
  QColor stroke = Skinned::accent(this);
  stroke.setAlphaF(0.35);
  painter.setPen(QPen(stroke, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
  painter.setBrush(fill);
  painter.drawRoundedRect(box, radius, radius);
  if (const auto* body = findChild<QWidget*>("approvalBody")) {
    const double inner = std::min(radius, 8.0);
    QColor tint = Skinned::primaryText(this);
    tint.setAlphaF(0.06);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    painter.drawRoundedRect(QRectF(body->geometry()), inner, inner);
  }
}

}  // namespace tovik
