/*
 * Subscribes to screen saver, lock and sleep signals on both D-Bus buses and turns them into two
 * callbacks. m_onLock runs at each sign that the screen locks or sleep begins; m_onCovered hears
 * true and false as the cover comes and goes. One locking of the screen can arrive through several
 * of these signals, so both callbacks must bear being called again.
 */
#include "TovikKit/shell/ScreenLockWatch.h"

#include <QDBusConnection>

namespace tovik {

ScreenLockWatch::ScreenLockWatch(std::function<void()> onLock, QObject* parent)
    : QObject(parent), m_onLock(std::move(onLock)) {
  QDBusConnection session = QDBusConnection::sessionBus();
  if (session.isConnected()) {
    session.connect({}, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", this,
                    SLOT(screenSaverChanged(bool)));
    session.connect({}, "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged", this,
                    SLOT(screenSaverChanged(bool)));
  }
  QDBusConnection system = QDBusConnection::systemBus();
  if (system.isConnected()) {
    system.connect("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                   "PrepareForSleep", this, SLOT(sleepComing(bool)));
    // Any session's path: logind names ours by its id, not "auto".
    system.connect("org.freedesktop.login1", {}, "org.freedesktop.login1.Session", "Lock", this,
                   SLOT(sessionLocked()));
    system.connect("org.freedesktop.login1", {}, "org.freedesktop.login1.Session", "Unlock", this,
                   SLOT(sessionUnlocked()));
  }
}

void ScreenLockWatch::screenSaverChanged(bool active) {
  // m_onCovered stays empty until onCovered is called, so it is tested before each use.
  if (active && m_onLock) m_onLock();
  if (m_onCovered) m_onCovered(active);
}

void ScreenLockWatch::sleepComing(bool start) {
  // logind sends false on waking, which is passed over here.
  if (start && m_onLock) m_onLock();
}

void ScreenLockWatch::sessionLocked() {
  if (m_onLock) m_onLock();
  if (m_onCovered) m_onCovered(true);
}

void ScreenLockWatch::sessionUnlocked() {
  if (m_onCovered) m_onCovered(false);
}

}  // namespace tovik
