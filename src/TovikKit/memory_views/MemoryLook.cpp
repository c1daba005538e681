/*
 * Draws and colours the small parts the memory views are built from: labels, panels, symbols,
 * buttons and questions. Colours start from a tone, which toneColour turns into the colour of the
 * skin a widget wears. Painted parts ask for it at each paint, while labels and buttons store it
 * in their palette and so have to work it out again when the skin changes. Dialogs are windows of
 * their own and are given their parent's skin explicitly.
 */
#include "TovikKit/memory_views/MemoryLook.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QFontDatabase>
#include <QDialog>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include "TovikKit/chat/Symbols.h"
#include "TovikKit/looks/HeardQuestion.h"
#include "TovikKit/looks/PlainText.h"

namespace tovik {

QColor toneColour(const QWidget* widget, Tone tone) {
  switch (tone) {
    case Tone::primary: return Skinned::primaryText(widget);
    case Tone::secondary: {
      // Quieter, yet read at 4.5:1 on the window whatever the skin's ground (a user's own skin
      // over a mid tone leaves a blend of ground and text too faint).
      const QColor quiet = Skinned::secondaryText(widget);
      const QColor ground = Skinned::background(widget);
      return toQColor(RGB{quiet.redF(), quiet.greenF(), quiet.blueF()}.readable(
          RGB{ground.redF(), ground.greenF(), ground.blueF()}, 4.5));
    }
    case Tone::accent: return Skinned::accent(widget);
    case Tone::caution: return Skinned::caution(widget);
    case Tone::positive: return Skinned::positive(widget);
    case Tone::onAccent: return Skinned::onAccent(widget);
  }
  // Reached only by a value outside the enum, as each tone returns above.
  return Skinned::primaryText(widget);
}

// ---- ToneLabel ----

ToneLabel::ToneLabel(const QString& text, TextStyle style, Tone tone, QWidget* parent)
    : QLabel(text, parent), m_style(style), m_tone(tone) {
  setWordWrap(true);
  // Markup in the text is shown as typed, since QLabel would otherwise guess at rich text.
  setTextFormat(Qt::PlainText);
  // Its own text colour also inside a button, whose children would take the button's.
  setForegroundRole(QPalette::WindowText);
  restyle();
}

void ToneLabel::setTone(Tone tone) {
  m_tone = tone;
  restyle();
}

void ToneLabel::setBold(bool bold) {
  m_bold = bold;
  restyle();
}

void ToneLabel::setMonospaced(bool mono) {
  m_mono = mono;
  restyle();
}

// A new parent counts like a new skin, because the tone is worked out from the parent's colours.
// Font and palette changes are left out: restyle() causes both itself and would be called again
// from within.
bool ToneLabel::event(QEvent* event) {
  const bool handled = QLabel::event(event);
  if (event->type() == Skinned::changeEventType() || event->type() == QEvent::ParentChange) restyle();
  return handled;
}

// The order matters: the fixed-width font replaces the whole font and keeps only the style's point
// size, so bold comes last or it would be lost.
void ToneLabel::restyle() {
  QFont font = Skinned::textFont(m_style, QFont());
  if (m_mono) {
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(font.pointSizeF());
    font = mono;
  }
  if (m_bold) font.setBold(true);
  setFont(font);
  // The tone is worked out from the colours the label would wear without its own: read back
  // from itself, it would keep the colour of the skin before, and a quieter tone would grow
  // fainter at each change.
  const QWidget* wears = parentWidget();
  // Without a parent the label has to ask itself, so its own palette is emptied first and the
  // earlier tone is gone before the colours are read.
  if (!wears) {
    setPalette(QPalette());
    wears = this;
  }
  // Only WindowText is replaced, the other roles stay. `this->` is needed, as the local of the
  // same name hides the method in its own initialiser.
  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, toneColour(wears, m_tone));
  setPalette(palette);
}

// ---- RoundedPanel ----

namespace {

// Qt describes a QFrame as a frame, which screen readers take for a window of its own and go
// quiet on the controls inside it: a panel is a group of what it holds.
QAccessibleInterface* panels(const QString& className, QObject* object) {
  // Null for another class lets Qt go on to its other factories.
  if (className != QLatin1String("tovik::RoundedPanel")) return nullptr;
  return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Grouping);
}

}  // namespace

RoundedPanel::RoundedPanel(Tone fill, double opacity, double radius, QWidget* parent)
    : QFrame(parent), m_fill(fill), m_opacity(opacity), m_radius(radius) {
  // A static, so the factory is installed once, with the first panel, however many are made.
  static const bool installed = (QAccessible::installFactory(panels), true);
  (void)installed;
}

void RoundedPanel::setRadius(double radius) {
  m_radius = radius;
  update();
}

void RoundedPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor colour = toneColour(this, m_fill);
  // The opacity runs from 0 to 1 and replaces the alpha of the tone's colour.
  colour.setAlphaF(m_opacity);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
}

// ---- SymbolView ----

SymbolView::SymbolView(std::string name, Tone tone, int side, QWidget* parent)
    : QWidget(parent), m_name(std::move(name)), m_tone(tone), m_side(side) {
  setFixedSize(side, side);
  setAccessibleName(QString::fromStdString(m_name));
}

void SymbolView::setSymbol(std::string name, Tone tone) {
  m_name = std::move(name);
  m_tone = tone;
  // The symbol's name is also what a screen reader is given, so it changes with the picture.
  setAccessibleName(QString::fromStdString(m_name));
  update();
}

QSize SymbolView::sizeHint() const { return {m_side, m_side}; }

void SymbolView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor c = toneColour(this, m_tone);
  // The drawing takes 86% of the shorter side and is centred: a side of 18 gives w = 15.48 with
  // 1.26 left free at each edge.
  const double w = std::min(width(), height()) * 0.86;
  const QRectF box((width() - w) / 2, (height() - w) / 2, w, w);
  // Maps fractions of the box to points, so at(0.5, 0.5) is its centre at any size. Sizes and
  // radii do not pass through it and are multiplied by w where they are used.
  const auto at = [&](double x, double y) { return QPointF(box.left() + x * w, box.top() + y * w); };
  // The stroke grows with the symbol but stays at 1.2 or more: a side of 12 gives w = 10.32 and
  // 0.93, raised to 1.2, while a side of 18 gives about 1.39.
  QPen pen(c, std::max(1.2, w * 0.09), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const std::string& n = m_name;
  if (n == "lock.fill" || n == "paperclip" || n == "mic" || n == "photo" || n == "checkmark") {
    Symbols::draw(p, box, n, c);
  } else if (n == "pin.fill") {
    // Pin, key and star are filled as well as outlined; the brush set here stays in force for the
    // rest of the branch.
    p.setBrush(c);
    p.drawEllipse(QRectF(at(0.3, 0.08), QSizeF(w * 0.4, w * 0.4)));
    p.drawLine(at(0.5, 0.48), at(0.5, 0.95));
  } else if (n == "note.text" || n == "doc.on.clipboard") {
    p.drawRoundedRect(QRectF(at(0.18, 0.08), QSizeF(w * 0.64, w * 0.84)), w * 0.08, w * 0.08);
    for (double y : {0.32, 0.5, 0.68}) p.drawLine(at(0.32, y), at(0.68, y));
    if (n == "doc.on.clipboard") p.drawLine(at(0.38, 0.04), at(0.62, 0.04));
  } else if (n == "book.closed") {
    p.drawRoundedRect(QRectF(at(0.2, 0.08), QSizeF(w * 0.6, w * 0.84)), w * 0.06, w * 0.06);
    p.drawLine(at(0.34, 0.08), at(0.34, 0.92));
  } else if (n == "text.bubble") {
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(at(0.06, 0.12), QSizeF(w * 0.88, w * 0.6)), w * 0.14, w * 0.14);
    p.drawPath(bubble);
    p.drawLine(at(0.3, 0.72), at(0.22, 0.92));
    for (double y : {0.34, 0.5}) p.drawLine(at(0.24, y), at(0.76, y));
  } else if (n == "clock.arrow.circlepath" || n == "clock") {
    p.drawEllipse(box.adjusted(w * 0.08, w * 0.08, -w * 0.08, -w * 0.08));
    p.drawLine(at(0.5, 0.5), at(0.5, 0.24));
    p.drawLine(at(0.5, 0.5), at(0.7, 0.6));
  } else if (n == "bell") {
    QPainterPath bell;
    bell.moveTo(at(0.18, 0.74));
    // Two curves that mirror each other about x = 0.5, meeting at the top; closing the path draws
    // the rim.
    bell.cubicTo(at(0.3, 0.6), at(0.2, 0.16), at(0.5, 0.14));
    bell.cubicTo(at(0.8, 0.16), at(0.7, 0.6), at(0.82, 0.74));
    bell.closeSubpath();
    p.drawPath(bell);
    p.drawLine(at(0.44, 0.88), at(0.56, 0.88));
  } else if (n == "key.fill") {
    p.setBrush(c);
    p.drawEllipse(QRectF(at(0.08, 0.3), QSizeF(w * 0.36, w * 0.36)));
    p.drawLine(at(0.44, 0.48), at(0.92, 0.48));
    p.drawLine(at(0.8, 0.48), at(0.8, 0.66));
    p.drawLine(at(0.66, 0.48), at(0.66, 0.62));
  } else if (n == "ellipsis.circle") {
    p.drawEllipse(box.adjusted(w * 0.06, w * 0.06, -w * 0.06, -w * 0.06));
    p.setBrush(c);
    for (double x : {0.3, 0.5, 0.7}) p.drawEllipse(at(x, 0.5), w * 0.05, w * 0.05);
  } else if (n == "exclamationmark.triangle" || n == "exclamationmark.circle") {
    if (n == "exclamationmark.triangle") {
      p.drawPolygon(QPolygonF({at(0.5, 0.08), at(0.94, 0.88), at(0.06, 0.88)}));
    } else {
      p.drawEllipse(box.adjusted(w * 0.06, w * 0.06, -w * 0.06, -w * 0.06));
    }
    p.drawLine(at(0.5, 0.36), at(0.5, 0.6));
    // A point is as wide as the pen, and its round cap makes it the dot of the mark.
    p.drawPoint(at(0.5, 0.74));
  } else if (n == "checkmark.circle.fill" || n == "xmark.octagon.fill") {
    p.setBrush(c);
    p.drawEllipse(box.adjusted(w * 0.04, w * 0.04, -w * 0.04, -w * 0.04));
    // The disc is already filled with the tone's colour, so the mark on it takes the palette's
    // base colour; in the pen from above it would not show.
    p.setPen(QPen(palette().color(QPalette::Base), w * 0.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (n == "checkmark.circle.fill") {
      p.drawPolyline(QPolygonF({at(0.3, 0.52), at(0.45, 0.66), at(0.72, 0.36)}));
    } else {
      p.drawLine(at(0.34, 0.34), at(0.66, 0.66));
      p.drawLine(at(0.66, 0.34), at(0.34, 0.66));
    }
  } else if (n == "arrow.down.circle" || n == "arrow.triangle.2.circlepath") {
    p.drawEllipse(box.adjusted(w * 0.06, w * 0.06, -w * 0.06, -w * 0.06));
    p.drawLine(at(0.5, 0.26), at(0.5, 0.72));
    p.drawPolyline(QPolygonF({at(0.32, 0.54), at(0.5, 0.72), at(0.68, 0.54)}));
  } else if (n == "sparkles") {
    QPainterPath star;
    star.moveTo(at(0.5, 0.06));
    // Each side bends towards the centre, its control point, which leaves four narrow tips.
    star.quadTo(at(0.5, 0.5), at(0.94, 0.5));
    star.quadTo(at(0.5, 0.5), at(0.5, 0.94));
    star.quadTo(at(0.5, 0.5), at(0.06, 0.5));
    star.quadTo(at(0.5, 0.5), at(0.5, 0.06));
    p.setBrush(c);
    p.drawPath(star);
  } else {
    // A name with no drawing here gives a dot, so the symbol's place is not left blank.
    p.setBrush(c);
    p.drawEllipse(box.center(), w * 0.2, w * 0.2);
  }
}

// ---- Following the skin ----

namespace {
// Colours its widget now and again at each change of its skin.
class SkinFollower : public QObject {
 public:
  // The widget is the parent and deletes the follower with itself. The colouring runs once here,
  // so the widget need not wait for a first change of skin.
  SkinFollower(QWidget* widget, std::function<void(QWidget*)> colour) : QObject(widget), m_colour(std::move(colour)) {
    widget->installEventFilter(this);
    m_colour(widget);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == Skinned::changeEventType()) m_colour(static_cast<QWidget*>(watched));
    // False passes the event on, so the widget still handles the change itself.
    return false;
  }

 private:
  std::function<void(QWidget*)> m_colour;
};
}  // namespace

// Nothing is returned to undo it: the colouring lasts as long as the widget, and whatever it
// captures must last as long. A second call on the same widget adds a colouring and does not
// replace the first.
void followSkin(QWidget* widget, std::function<void(QWidget*)> colour) { new SkinFollower(widget, std::move(colour)); }

// ---- Buttons ----

QPushButton* plainButton(const QString& title, TextStyle style, QWidget* parent, Tone tone) {
  // The title doubles as the accessible name; a caller whose title says too little by itself sets
  // another afterwards.
  auto* button = new QPushButton(title, parent);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setFont(Skinned::textFont(style, button->font()));
  followSkin(button, [tone](QWidget* widget) {
    // From what it sits on: its own palette holds the colour of the skin before.
    const QWidget* under = widget->parentWidget() ? widget->parentWidget() : widget;
    QPalette palette = widget->palette();
    palette.setColor(QPalette::ButtonText, toneColour(under, tone));
    widget->setPalette(palette);
  });
  button->setAccessibleName(title);
  return button;
}

// Sets both the fill and the text on it, so the two change together with the skin.
void makeProminent(QPushButton* button) {
  followSkin(button, [](QWidget* widget) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Button, Skinned::accent(widget));
    palette.setColor(QPalette::ButtonText, Skinned::onAccent(widget));
    widget->setPalette(palette);
  });
  // Has Qt fill the button's rectangle with the Button colour set above.
  button->setAutoFillBackground(true);
}

// The length is passed along because a view need not end in a zero byte.
QString viewText(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Takes only the point size from `base`; its weight and slant are not carried over.
QFont monospacedFont(const QFont& base) {
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPointSizeF(base.pointSizeF());
  return mono;
}

namespace {
// Puts the skin of the window below on a dialog each time the skins change.
class ParentsSkin : public QObject {
 public:
  explicit ParentsSkin(QDialog* dialog) : QObject(dialog), m_dialog(dialog) {}
  // Installed on the dialog itself, so it is the dialog's own change event that makes it look at
  // its parent again. The parent is asked for each time and may be none, in which case the dialog
  // keeps what it wears.
  bool eventFilter(QObject* watched, QEvent* event) override {
    // An equal skin changes nothing, and sends no change again.
    if (watched == m_dialog && event->type() == Skinned::changeEventType() && m_dialog->parentWidget()) {
      Skinned::apply(m_dialog, Skinned::of(m_dialog->parentWidget()));
    }
    return false;
  }

 private:
  QDialog* m_dialog;
};
}  // namespace

void wearParentsSkin(QDialog* dialog) {
  Skinned::apply(dialog, Skinned::of(dialog->parentWidget()));
  // The filter is a child of the dialog and goes with it.
  dialog->installEventFilter(new ParentsSkin(dialog));
}

// Returns while the question is still up; the answer comes later through `yes` or `no`, and either
// may be empty. `role` is cast unchecked, so it has to be a value of QMessageBox::ButtonRole.
QMessageBox* askFirst(QWidget* parent, const QString& title, const QString& message, const QString& button, int role,
                      std::function<void()> yes, std::function<void()> no) {
  auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::Cancel, parent);
  box->setInformativeText(message);
  box->setAccessibleName(title);
  QPushButton* act = box->addButton(button, static_cast<QMessageBox::ButtonRole>(role));
  act->setAccessibleName(button);
  PlainText::keep(*box);
  HeardQuestion::keep(*box);
  // A window of its own takes no palette from its parent: it wears the parent's skin.
  Skinned::apply(box, Skinned::of(parent));
  box->setWindowModality(Qt::WindowModal);
  // The box deletes itself once closed, so the returned pointer holds only until then and the
  // caller must not delete it.
  box->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(box, &QMessageBox::finished, box, [box, act, yes = std::move(yes), no = std::move(no)] {
    // The clicked button decides, not the result code, as the added button is no standard one.
    // Cancel, Escape and closing the box all count as no.
    if (box->clickedButton() == act) {
      if (yes) yes();
    } else if (no) {
      no();
    }
  });
  // Unlike exec(), open() does not wait, so the callbacks must not rely on locals of the caller
  // held by reference.
  box->open();
  return box;
}

}  // namespace tovik
