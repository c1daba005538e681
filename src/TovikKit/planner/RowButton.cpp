/*
 * A button that draws nothing but a focus ring and takes its size from the layout put inside it.
 * Widgets added to it are made transparent to the mouse as they arrive, so a click anywhere lands
 * on the row.
 */
#include "TovikKit/planner/RowButton.h"

#include <QChildEvent>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>

#include "TovikKit/looks/Skinned.h"

namespace tovik {

RowButton::RowButton(QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  // A button's texts are drawn in ButtonText; these rows show ordinary text.
  setForegroundRole(QPalette::WindowText);
  setBackgroundRole(QPalette::Window);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize RowButton::sizeHint() const { return layout() ? layout()->sizeHint() : QSize(40, 20); }
QSize RowButton::minimumSizeHint() const { return layout() ? layout()->minimumSize() : QSize(0, 0); }

// Covers direct children; widgets deeper down are passed over together with their parent.
void RowButton::childEvent(QChildEvent* event) {
  // Clicks on the texts inside belong to the row.
  if (event->added() && event->child()->isWidgetType()) {
    static_cast<QWidget*>(event->child())->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  QAbstractButton::childEvent(event);
}

void RowButton::paintEvent(QPaintEvent*) {
  if (!hasFocus()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor ring = Skinned::accent(this);
  ring.setAlphaF(0.6);
  painter.setPen(QPen(ring, 1.5));
  // Inset by 1 because half of the 1.5 pen falls outside the path and would be clipped.
  painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
}

}  // namespace tovik
