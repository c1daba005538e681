#pragma once
// A widget whose backdrop stays put while content inside it scrolls (a gradient, grain or
// lines). It can draw that backdrop for a widget inside it, so the inner widget may be opaque
// and have Qt copy its pixels when it moves, painting the backdrop under itself exactly as the
// host would.
//
// Main thread only.
#include <QRegion>
#include <QWidget>
#include <utility>

class QPainter;

namespace tovik {

class FixedBackdrop {
 public:
  virtual ~FixedBackdrop() = default;
  // Paints the backdrop under `region`, in the host's coordinates, with `painter` at the
  // host's origin; exactly the host's own pixels there.
  virtual void paintFixedBackdrop(QPainter& painter, const QRegion& region) const = 0;

  // The nearest widget holding `widget` that draws such a backdrop, with the widget itself
  // as a QWidget; null when there is none.
  static std::pair<const FixedBackdrop*, QWidget*> above(const QWidget* widget) {
    for (QWidget* w = widget->parentWidget(); w; w = w->isWindow() ? nullptr : w->parentWidget()) {
      if (const auto* host = dynamic_cast<const FixedBackdrop*>(w)) return {host, w};
    }
    return {nullptr, nullptr};
  }
};

}  // namespace tovik
