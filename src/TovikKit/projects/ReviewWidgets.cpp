/*
 * Makes the small widgets of the panes: styled labels, divider lines, buttons and painted symbols.
 * Each function returns a new widget owned by the parent passed in, so callers do not delete it
 * while that parent lives. Colours are put into the widget's palette or kept by the symbol when it
 * is made; they do not follow a later change of skin by themselves, and a label is given a new one
 * through recolour().
 */
#include "TovikKit/projects/ReviewWidgets.h"

#include <QFrame>
#include <QPainter>
#include <QPainterPath>

#include "TovikKit/looks/PlainText.h"

namespace tovik::ReviewWidgets {

QLabel* label(const QString& text, TextStyle style, QWidget* parent, const QColor& colour, bool bold) {
  auto* label = PlainText::label(text, parent);
  QFont font = Skinned::textFont(style, label->font());
  if (bold) font.setBold(true);
  label->setFont(font);
  label->setAccessibleName(text);
  // The default argument is an invalid QColor, which leaves the label with the palette colour it
  // inherits.
  if (colour.isValid()) recolour(label, colour);
  return label;
}

void recolour(QLabel* label, const QColor& colour) {
  // Works on a copy of the palette and replaces the text role alone, so the other roles stay as
  // they were.
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
}

QFrame* divider(QWidget* parent, bool vertical) {
  auto* line = new QFrame(parent);
  line->setFrameShape(vertical ? QFrame::VLine : QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  if (vertical) {
    line->setFixedWidth(1);
  } else {
    line->setFixedHeight(1);
  }
  // A plain-shadowed frame line is drawn in the WindowText role, so the faint colour goes there:
  // the secondary text colour at 30% opacity.
  QColor colour = Skinned::secondaryText(parent);
  colour.setAlphaF(0.3);
  QPalette palette = line->palette();
  palette.setColor(QPalette::WindowText, colour);
  line->setPalette(palette);
  return line;
}

QPushButton* button(const QString& text, QWidget* parent, const QString& tip) {
  auto* button = new QPushButton(text, parent);
  button->setAccessibleName(text);
  // Inside a QDialog a push button is auto-default at first, and Return could press it; this turns
  // that off.
  button->setAutoDefault(false);
  if (!tip.isEmpty()) button->setToolTip(tip);
  return button;
}

namespace {

// Paints a page outline with three text lines, then a mark for the kind at the lower right.
// Coordinates are fractions of the widget's width, so the drawing scales with the fixed square
// size.
class SymbolView final : public QWidget {
 public:
  SymbolView(Symbol kind, const QColor& colour, int size, QWidget* parent)
      : QWidget(parent), m_kind(kind), m_colour(colour) {
    setFixedSize(size, size);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = width();
    // The stroke grows with the size but stays at least 1.5 wide: a size of 14 would give 1 and
    // gets 1.5, a size of 28 gives 2.
    QPen pen(m_colour, std::max<qreal>(1.5, s / 14));
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // A page with a folded corner.
    const QRectF page(s * 0.2, s * 0.1, s * 0.5, s * 0.72);
    QPainterPath outline;
    outline.moveTo(page.left(), page.top());
    outline.lineTo(page.right() - s * 0.14, page.top());
    outline.lineTo(page.right(), page.top() + s * 0.14);
    outline.lineTo(page.right(), page.bottom());
    outline.lineTo(page.left(), page.bottom());
    outline.closeSubpath();
    painter.drawPath(outline);
    for (int i = 0; i < 3; ++i) {
      // At a size of 100 the page runs from 10 to 82 and the lines sit at 34, 46 and 58, below the
      // folded corner, which ends at 24.
      const qreal y = page.top() + s * (0.24 + 0.12 * i);
      painter.drawLine(QPointF(page.left() + s * 0.1, y), QPointF(page.right() - s * 0.1, y));
    }
    switch (m_kind) {
      case Symbol::newFile: {
        const QPointF c(s * 0.74, s * 0.74);
        painter.drawLine(c - QPointF(s * 0.14, 0), c + QPointF(s * 0.14, 0));
        painter.drawLine(c - QPointF(0, s * 0.14), c + QPointF(0, s * 0.14));
        break;
      }
      case Symbol::changedFile:
        painter.drawLine(QPointF(s * 0.58, s * 0.9), QPointF(s * 0.9, s * 0.58));
        painter.drawLine(QPointF(s * 0.58, s * 0.9), QPointF(s * 0.55, s * 0.95));
        break;
      case Symbol::searchDocument:
        painter.drawEllipse(QPointF(s * 0.68, s * 0.66), s * 0.13, s * 0.13);
        painter.drawLine(QPointF(s * 0.77, s * 0.76), QPointF(s * 0.9, s * 0.9));
        break;
    }
  }

 private:
  Symbol m_kind;
  QColor m_colour;
};

}  // namespace

QWidget* symbol(Symbol kind, const QColor& colour, int size, QWidget* parent) {
  return new SymbolView(kind, colour, size, parent);
}

}  // namespace tovik::ReviewWidgets
