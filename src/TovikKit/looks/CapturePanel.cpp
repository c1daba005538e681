#include "TovikKit/looks/CapturePanel.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>

#include "TovikKit/looks/OrbWindow.h"

namespace tovik {

namespace {
QScreen* screenAtOr(QPoint p) {
  if (QScreen* s = QGuiApplication::screenAt(p)) return s;
  return QGuiApplication::primaryScreen();
}
}  // namespace

CapturePanel::CapturePanel(CaptureModel& model, CaptureView::Actions actions, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_model(model) {
  setAttribute(Qt::WA_TranslucentBackground, OrbWindow::compositorRunning());
  setWindowTitle(QStringLiteral("Keep in memory"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The window follows the view's size; Qt keeps the top-left corner where it is.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  m_view = new CaptureView(model, std::move(actions), this);
  layout->addWidget(m_view);
}

void CapturePanel::present(QPoint topLeft) {
  move(topLeft);
  show();
  raise();
  activateWindow();
}

void CapturePanel::showCentred() {
  layout()->activate();
  const QScreen* screen = screenAtOr(QCursor::pos());
  const QRect visible = screen ? screen->availableGeometry() : QRect();
  const QSize size = sizeHint();
  present(QPoint(visible.center().x() + 1 - size.width() / 2, visible.top() + int(std::lround(0.28 * visible.height()))));
}

void CapturePanel::showBesideOrb(const Rect& orb) {
  const QRect orbOnScreen = OrbWindow::toScreen(orb);
  const QScreen* screen = nullptr;
  for (QScreen* s : QGuiApplication::screens()) {
    if (s->geometry().intersects(orbOnScreen)) {
      screen = s;
      break;
    }
  }
  if (!screen) screen = QGuiApplication::primaryScreen();
  const Rect visible = screen ? OrbWindow::fromScreen(screen->availableGeometry()) : Rect{};
  m_model.setTail(visible.midX() < orb.midX() ? CapturePlacement::Tail::trailing : CapturePlacement::Tail::leading);
  layout()->activate();  // measure the tail just shown
  const QSize size = sizeHint();
  const auto at = CapturePlacement::beside(orb, size.width(), size.height(), visible);
  present(OrbWindow::toScreen({at.origin.x, at.origin.y, double(size.width()), double(size.height())}).topLeft());
}

void CapturePanel::mousePressEvent(QMouseEvent* event) {
  m_grab = event->globalPosition().toPoint() - pos();
}

void CapturePanel::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() & Qt::LeftButton) move(event->globalPosition().toPoint() - m_grab);
}

}  // namespace tovik
