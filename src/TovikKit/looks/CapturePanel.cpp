#include "TovikKit/looks/CapturePanel.h"

#include <algorithm>
#include <cmath>

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPolygon>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "TovikKit/looks/OrbWindow.h"

namespace tovik {

namespace {

QScreen* screenAtOr(QPoint p) {
  if (QScreen* s = QGuiApplication::screenAt(p)) return s;
  return QGuiApplication::primaryScreen();
}

// The screen holding the orb's middle, else the one holding most of it.
QScreen* screenOfOrb(const QRect& orb) {
  if (QScreen* s = QGuiApplication::screenAt(orb.center())) return s;
  QScreen* best = QGuiApplication::primaryScreen();
  qint64 most = 0;
  for (QScreen* s : QGuiApplication::screens()) {
    const QRect common = s->geometry().intersected(orb);
    const qint64 area = qint64(common.width()) * common.height();
    if (area > most) {
      most = area;
      best = s;
    }
  }
  return best;
}

// `at` moved so a window of `size` lies on `screen`; one larger than the screen keeps its
// top-left corner on it.
QPoint keptOn(QPoint at, QSize size, const QRect& screen) {
  if (screen.isEmpty()) return at;
  at.setX(std::max(screen.left(), std::min(at.x(), screen.left() + screen.width() - size.width())));
  at.setY(std::max(screen.top(), std::min(at.y(), screen.top() + screen.height() - size.height())));
  return at;
}

// Moves the panel did not ask for (a window manager placing it anew, a resize that went out
// with a stale position) are undone at most this often per showing, so an insisting window
// manager is not fought forever.
constexpr int kMostCorrections = 4;

}  // namespace

CapturePanel::CapturePanel(CaptureModel& model, CaptureView::Actions actions, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_model(model) {
  setAttribute(Qt::WA_TranslucentBackground, OrbWindow::compositorRunning());
  setWindowTitle(QStringLiteral("Keep in memory"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The window follows the view's size through fit(), which sets size and place together.
  layout->setSizeConstraint(QLayout::SetNoConstraint);
  m_view = new CaptureView(model, std::move(actions), this);
  layout->addWidget(m_view);
}

QPoint CapturePanel::place(QSize size) {
  switch (m_anchor) {
    case Anchor::orb: {
      const auto at = CapturePlacement::beside(m_orb, size.width(), size.height(), OrbWindow::fromScreen(m_screen));
      m_model.setTail(at.tail);
      return keptOn(OrbWindow::toScreen({at.origin.x, at.origin.y, double(size.width()), double(size.height())}).topLeft(),
                    size, m_screen);
    }
    case Anchor::centred:
      return keptOn(QPoint(m_screen.center().x() + 1 - size.width() / 2,
                           m_screen.top() + int(std::lround(0.28 * m_screen.height()))),
                    size, m_screen);
    case Anchor::moved:
      break;
  }
  // Where the user put it, on the screen that holds its middle.
  const QScreen* screen = screenAtOr(geometry().center());
  return keptOn(pos(), size, screen ? screen->availableGeometry() : QRect());
}

void CapturePanel::fit() {
  layout()->activate();
  const QSize size = sizeHint();
  m_placed = place(size);
  if (geometry() == QRect(m_placed, size)) return;
  // Size and place go out as one request: a resize alone would carry the position Qt last
  // heard of, which right after mapping can be stale.
  setMinimumSize(0, 0);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  setGeometry(QRect(m_placed, size));
  setFixedSize(size);
}

void CapturePanel::reshape() {
  if (testAttribute(Qt::WA_TranslucentBackground)) return;
  if (QLayout* rows = m_view->layout()) rows->activate();
  const QPolygon shape = m_view->outline().translated(m_view->pos()).toFillPolygon().toPolygon();
  if (!shape.isEmpty()) setMask(QRegion(shape));
}

void CapturePanel::present() {
  m_corrections = 0;
  fit();
  show();
  raise();
  activateWindow();
}

void CapturePanel::showCentred() {
  m_anchor = Anchor::centred;
  const QScreen* screen = screenAtOr(QCursor::pos());
  m_screen = screen ? screen->availableGeometry() : QRect();
  present();
}

void CapturePanel::showBesideOrb(const Rect& orb) {
  m_anchor = Anchor::orb;
  m_orb = orb;
  const QScreen* screen = screenOfOrb(OrbWindow::toScreen(orb));
  m_screen = screen ? screen->availableGeometry() : QRect();
  // A tail on either side makes the panel as wide; place() picks the side.
  if (!m_model.tail()) m_model.setTail(CapturePlacement::Tail::trailing);
  present();
}

bool CapturePanel::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  if (event->type() == QEvent::Resize || event->type() == QEvent::Show) reshape();
  if (event->type() == QEvent::LayoutRequest && isVisible()) {
    fit();
    reshape();
  } else if (event->type() == QEvent::Move && isVisible() && m_anchor != Anchor::moved && pos() != m_placed &&
             m_corrections < kMostCorrections) {
    ++m_corrections;
    QTimer::singleShot(0, this, [this] {
      if (isVisible() && m_anchor != Anchor::moved && pos() != m_placed) move(m_placed);
    });
  }
  return handled;
}

void CapturePanel::mousePressEvent(QMouseEvent* event) {
  m_grab = event->globalPosition().toPoint() - pos();
}

void CapturePanel::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  m_anchor = Anchor::moved;
  move(event->globalPosition().toPoint() - m_grab);
}

}  // namespace tovik
