#pragma once
// ScreenLockWatch: tells when the screen locks or the machine goes to sleep, so that private
// items close at once. It listens to the desktop's screen saver (freedesktop and GNOME names)
// on the session bus and to logind's lock and sleep signals on the system bus; a bus that is
// missing is simply not watched. A faked signal can only close the gate, never open it.

#include <functional>

#include <QObject>

namespace tovik {

class ScreenLockWatch final : public QObject {
  Q_OBJECT

 public:
  explicit ScreenLockWatch(std::function<void()> onLock, QObject* parent = nullptr);

 private slots:
  void screenSaverChanged(bool active);
  void sleepComing(bool start);
  void sessionLocked();

 private:
  std::function<void()> m_onLock;
};

}  // namespace tovik
