/*
 * Watches the whole application's events and, once a single-shot timer runs out, sets Qt's
 * application-wide cursor flash time to zero until the next input puts it back.
 */
#include "TovikKit/looks/CursorBlink.h"

#include <QApplication>
#include <QEvent>

namespace tovik {

CursorBlink::CursorBlink(std::chrono::milliseconds rest, QObject* parent) : QObject(parent) {
  m_timer.setSingleShot(true);
  m_timer.setInterval(rest);
  connect(&m_timer, &QTimer::timeout, this, &CursorBlink::rest);
  qApp->installEventFilter(this);
  m_timer.start();
}

CursorBlink::~CursorBlink() {
  if (m_resting) QApplication::setCursorFlashTime(m_flashTime);
}

bool CursorBlink::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::InputMethod:
    case QEvent::FocusIn:
      wake();
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

void CursorBlink::rest() {
  // A second pass would save the zero set below as the desktop's period.
  if (m_resting) return;
  m_flashTime = QApplication::cursorFlashTime();
  if (m_flashTime <= 0) return;  // the desktop does not blink cursors
  m_resting = true;
  // No blinking: the cursors stay drawn, and their timers stop.
  QApplication::setCursorFlashTime(0);
}

void CursorBlink::wake() {
  if (m_resting) {
    m_resting = false;
    QApplication::setCursorFlashTime(m_flashTime);
  }
  // Restarting a running timer counts the full rest anew: with ten seconds, a key at second nine
  // moves the rest to second nineteen.
  m_timer.start();
}

}  // namespace tovik
