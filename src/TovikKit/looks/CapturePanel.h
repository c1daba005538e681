#pragma once
// The floating window the capture view is shown in: frameless, above other windows, on every
// desktop, taking the keyboard, following its content's size, movable by its background.
// Shown centred under the pointer (the capture key) or beside the orb with the tail pointing
// at it (files dropped on the orb). Whenever its size changes it is placed again for the new
// size (beside the orb it stays level with it), and it is kept wholly on its screen.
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
  bool event(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  enum class Anchor { centred, orb, moved };
  void present();
  // Where the panel goes with `size`: its top-left corner, in the window system's coordinates.
  [[nodiscard]] QPoint place(QSize size);
  // Sets size and place together, so a resize never lands on a stale position.
  void fit();
  // Without a compositor the window is cut to the bar's shape: nothing around it shows.
  void reshape();

  CaptureModel& m_model;
  CaptureView* m_view;
  QPoint m_grab;
  Anchor m_anchor = Anchor::centred;
  Rect m_orb;
  QRect m_screen;         // usable area of the screen the panel is shown on
  QPoint m_placed;        // the top-left corner last asked for
  int m_corrections = 0;  // moves not asked for that were undone since the panel was shown
};

}  // namespace tovik
