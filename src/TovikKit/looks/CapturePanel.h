#pragma once
// The floating window the capture view is shown in: frameless, above other windows, on every
// desktop, taking the keyboard, following its content's size with its top-left corner fixed,
// movable by its background. Shown centred under the pointer (the capture key) or beside the
// orb with the tail pointing at it (files dropped on the orb).
//
// Main thread only.

#include <QWidget>

#include "TovikKit/looks/CaptureView.h"
#include "TovikKit/looks/OrbGeometry.h"

namespace tovik {

class CapturePanel : public QWidget {
  Q_OBJECT

 public:
  CapturePanel(CaptureModel& model, CaptureView::Actions actions, QWidget* parent = nullptr);

  [[nodiscard]] CaptureView& view() { return *m_view; }
  // Centred on the screen under the pointer, its top 28% of the usable height down.
  void showCentred();
  // Beside the orb's square (y-up screen coordinates), the tail set on the model.
  void showBesideOrb(const Rect& orb);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  void present(QPoint topLeft);

  CaptureModel& m_model;
  CaptureView* m_view;
  QPoint m_grab;
};

}  // namespace tovik
