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
  // Told true when the screen saver or the lock screen comes up, false when it goes: what
  // animates for the eye alone can rest meanwhile.
  void onCovered(std::function<void(bool)> covered) { m_onCovered = std::move(covered); }

 private slots:
  void screenSaverChanged(bool active);
  void sleepComing(bool start);
  void sessionLocked();
  void sessionUnlocked();

 private:
  std::function<void()> m_onLock;
  std::function<void(bool)> m_onCovered;
};

}  // namespace tovik
