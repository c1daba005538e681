#pragma once
// A tool button that opens a menu without drawing the menu's arrow: the row and header buttons
// whose symbol alone says they open one. Drawn by the skin's own style with the skin's palette;
// a style sheet that hid the arrow drew its hover and pressed panels in the platform's light
// colours, glaring on a dark skin (and where the skin's light symbol vanished).
//
// Main thread only.

#include <QToolButton>

namespace tovik {

class ArrowlessToolButton : public QToolButton {
 public:
  using QToolButton::QToolButton;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tovik
