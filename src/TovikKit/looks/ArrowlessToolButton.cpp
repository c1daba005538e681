/*
 * Paints a tool button from its usual style option with HasMenu cleared, so the style draws no
 * menu arrow.
 */
#include "TovikKit/looks/ArrowlessToolButton.h"

#include <QStyleOptionToolButton>
#include <QStylePainter>

namespace tovik {

void ArrowlessToolButton::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionToolButton option;
  initStyleOption(&option);
  option.features &= ~QStyleOptionToolButton::HasMenu;
  painter.drawComplexControl(QStyle::CC_ToolButton, option);
}

}  // namespace tovik
