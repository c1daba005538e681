/*
 * Keeps a scroll area's fixed height equal to its widget's size hint plus the frame, set once by
 * follow and again at each layout request its event filter sees.
 */
#include "TovikKit/looks/FittedStrip.h"

#include <QEvent>
#include <QScrollArea>

namespace tovik::FittedStrip {

namespace {

class Fitter : public QObject {
 public:
  explicit Fitter(QScrollArea* area) : QObject(area), m_area(area) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::LayoutRequest) fit(m_area);
    return false;
  }

 private:
  QScrollArea* m_area;
};

}  // namespace

void follow(QScrollArea* area) {
  area->widget()->installEventFilter(new Fitter(area));
  fit(area);
}

void fit(QScrollArea* area) {
  const int height = area->widget()->sizeHint().height() + 2 * area->frameWidth();
  // Skipped when both bounds already hold, so an unchanged height sets off no new layout.
  if (area->minimumHeight() != height || area->maximumHeight() != height) area->setFixedHeight(height);
}

}  // namespace tovik::FittedStrip
