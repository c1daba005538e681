/*
 * Supplies the pieces the setup pages are put together from, all coloured through Skinned. Labels
 * and links copy their colour into a palette when they are made, while the painted widgets ask for
 * it again at each repaint. Cards and dots keep no choice beyond Qt's checked flag, so the page
 * that makes them connects their signals and stores the result. The guide works out its face's
 * mood from two flags, one of which a timer clears.
 */
#include "TovikKit/setup/SetupParts.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyleOptionFocusRect>
#include <QVBoxLayout>

#include "TovikKit/looks/FaceView.h"
#include "TovikKit/setup/SetupWords.h"
#include "TovikKit/looks/PlainText.h"

namespace tovik {

namespace SetupParts {

QLabel* label(const QString& words, TextStyle style, QWidget* parent, bool secondary, bool wraps) {
  auto* label = new QLabel(words, parent);
  label->setFont(Skinned::textFont(style, label->font()));
  label->setWordWrap(wraps);
  // Project names and paths reach these labels; as plain text, a name such as <b>x</b> is shown as
  // it stands instead of being read as markup.
  label->setTextFormat(Qt::PlainText);
  if (secondary) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Skinned::secondaryText(parent));
    label->setPalette(palette);
  }
  return label;
}

QWidget* heading(const QString& title, const QString& detail, QWidget* parent, QLabel** titleLabel) {
  auto* block = new QWidget(parent);
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  QLabel* top = label(title, TextStyle::title3, block);
  QFont bold = top->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.15);
  top->setFont(bold);
  top->setAccessibleName(title);
  top->setObjectName(kStepTitle);
  column->addWidget(top);
  column->addWidget(label(detail, TextStyle::body, block, true));
  if (titleLabel) *titleLabel = top;
  return block;
}

namespace {

class SubmittingField final : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    QLineEdit::keyPressEvent(event);
    // QLineEdit emits returnPressed but leaves the event ignored, and an ignored Return goes on to
    // the dialog, which presses its default button. Accepting has to follow the base call, which
    // would otherwise undo it.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) event->accept();
  }
};

}  // namespace

QLineEdit* submittingField(QWidget* parent) { return new SubmittingField(parent); }

QAbstractButton* link(const QString& words, QWidget* parent) {
  auto* button = new QPushButton(words, parent);
  button->setFlat(true);
  // A push button in a dialog is auto-default unless told otherwise, and would take Return from
  // the default button while it has the keyboard.
  button->setAutoDefault(false);
  button->setCursor(Qt::PointingHandCursor);
  button->setAccessibleName(words);
  QPalette palette = button->palette();
  palette.setColor(QPalette::ButtonText, Skinned::accent(parent));
  button->setPalette(palette);
  button->setStyleSheet("QPushButton { text-align: left; border: none; padding: 2px 0; }");
  return button;
}

}  // namespace SetupParts

namespace {

void drawFocus(QWidget* widget, QPainter& painter, const QRectF& shape, double radius) {
  if (!widget->hasFocus()) return;
  QPen ring(Skinned::accent(widget), 2, Qt::DotLine);
  painter.setPen(ring);
  painter.setBrush(Qt::NoBrush);
  // The ring is one pixel outside the shape and its radius one larger, so the corners stay
  // parallel. With a 2 pixel pen it reaches 2 pixels out, exactly the inset SetupCard leaves
  // around its plate.
  painter.drawRoundedRect(shape.adjusted(-1, -1, 1, 1), radius + 1, radius + 1);
}

}  // namespace

SetupCard::SetupCard(const QString& accessibleName, QWidget* parent, double checkedFill, double uncheckedFill,
                     bool outlined)
    : QAbstractButton(parent), m_checkedFill(checkedFill), m_uncheckedFill(uncheckedFill), m_outlined(outlined) {
  setCheckable(true);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(accessibleName);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  m_content = new QVBoxLayout(this);
  m_content->setContentsMargins(8, 8, 8, 8);
  m_content->setSpacing(2);
}

// Qt then finds the card, not the child, under the pointer, so press and release both land on the
// button.
void SetupCard::adopt(QWidget* child) { child->setAttribute(Qt::WA_TransparentForMouseEvents); }

QSize SetupCard::sizeHint() const { return m_content->sizeHint(); }

void SetupCard::checkStateSet() { update(); }

void SetupCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF plate = QRectF(rect()).adjusted(2, 2, -2, -2);
  QColor fill = Skinned::secondaryText(this);
  // With the default fills a checked card has opacity 0.18 * 0.8 = 0.144 and an unchecked one 0.18
  // * 0.3 = 0.054; holding the mouse down adds 0.05 to either.
  fill.setAlphaF(0.18 * (isChecked() ? m_checkedFill : m_uncheckedFill) + (isDown() ? 0.05 : 0));
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(plate, 10, 10);
  if (m_outlined && isChecked()) {
    painter.setPen(QPen(Skinned::accent(this), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(plate, 10, 10);
  }
  drawFocus(this, painter, plate, 10);
}

ColourDot::ColourDot(const QString& name, const QColor& colour, QWidget* parent)
    : QAbstractButton(parent), m_colour(colour) {
  setCheckable(true);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(name);
  setToolTip(PlainText::tip(name));
  setFixedSize(sizeHint());
}

void ColourDot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF dot(4, 4, 20, 20);
  painter.setPen(Qt::NoPen);
  painter.setBrush(m_colour);
  painter.drawEllipse(dot);
  if (isChecked()) {
    QColor ring = Skinned::primaryText(this);
    ring.setAlphaF(0.9);
    painter.setPen(QPen(ring, 2));
    painter.setBrush(Qt::NoBrush);
    // The ring runs from 1 to 27 and its pen is 2 wide, so it just fills the 28 pixel widget and
    // leaves a 2 pixel gap around the dot.
    painter.drawEllipse(dot.adjusted(-3, -3, 3, 3));
  }
  if (hasFocus()) {
    painter.setPen(QPen(Skinned::accent(this), 1, Qt::DotLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  }
}

StepCapsules::StepCapsules(QWidget* parent) : QWidget(parent) {
  setFixedHeight(4);
  setAccessibleName("Progress");
}

void StepCapsules::set(int count, int filled) {
  m_count = count;
  m_filled = filled;
  setAccessibleDescription(QString("Step %1 of %2").arg(filled).arg(count));
  update();
}

void StepCapsules::paintEvent(QPaintEvent*) {
  if (m_count <= 0) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const double gap = 6;
  // The gaps are taken off first: 4 steps in 200 pixels give (200 - 18) / 4 = 45.5 each, starting
  // at 0, 51.5, 103 and 154.5.
  const double width = (this->width() - gap * (m_count - 1)) / m_count;
  QColor rest = Skinned::secondaryText(this);
  rest.setAlphaF(0.25);
  for (int i = 0; i < m_count; ++i) {
    painter.setBrush(i < m_filled ? Skinned::accent(this) : rest);
    painter.drawRoundedRect(QRectF(i * (width + gap), 0, width, height()), 2, 2);
  }
}

namespace {

// The line on a rounded plate with a small tail towards the face.
class Bubble final : public QLabel {
 public:
  explicit Bubble(QWidget* parent) : QLabel(parent) {
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    // The 19 on the left is the 7 the tail takes plus the same 12 as on the right.
    setContentsMargins(19, 8, 12, 8);
    setFont(Skinned::textFont(TextStyle::callout, font()));
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(7.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, 12, 12);
    QPainterPath tail;
    tail.moveTo(r.left(), r.center().y() - 6);
    tail.lineTo(r.left() - 7, r.center().y());
    tail.lineTo(r.left(), r.center().y() + 6);
    tail.closeSubpath();
    // United into one path, the plate and tail get a single outline with no line between them.
    path = path.united(tail);
    QColor colour = Skinned::accent(this);
    QColor fill = colour;
    fill.setAlphaF(0.16);
    colour.setAlphaF(0.45);
    painter.setBrush(fill);
    painter.setPen(QPen(colour, 1));
    painter.drawPath(path);
    // QLabel opens its own painter on this widget, and only one may be active at a time. The text
    // comes last so that it lies over the plate.
    painter.end();
    QLabel::paintEvent(event);
  }
};

}  // namespace

SetupGuide::SetupGuide(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  LiveTovikFace::Options options;
  options.size = 40;
  m_face = new LiveTovikFace(options, this);
  row->addWidget(m_face, 0, Qt::AlignVCenter);
  m_bubble = new Bubble(this);
  row->addWidget(m_bubble, 0, Qt::AlignVCenter);
  row->addStretch(1);
  m_talk.setSingleShot(true);
  connect(&m_talk, &QTimer::timeout, this, [this] {
    m_talking = false;
    updateMood();
  });
  setFocusPolicy(Qt::NoFocus);
}

void SetupGuide::setLine(const QString& line) {
  // The window sets the line at every refresh of its frame; without this check the guide would
  // start talking again although nothing new was said.
  if (line == m_bubble->text()) return;
  m_bubble->setText(line);
  setAccessibleName(line);
  m_talking = true;
  // Starting a running timer restarts it, so a line that replaces another gets its full time.
  m_talk.start(SetupWords::talkingTime(line.toStdString()));
  updateMood();
}

void SetupGuide::setHappy(bool happy) {
  m_happy = happy;
  updateMood();
}

QString SetupGuide::line() const { return m_bubble->text(); }

void SetupGuide::updateMood() { m_face->setMood(m_talking || m_happy ? AvatarMood::speaking : AvatarMood::idle); }

}  // namespace tovik
