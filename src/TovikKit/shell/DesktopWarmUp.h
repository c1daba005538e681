#pragma once
// DesktopWarmUp: what the launch's first windows wait for is made ready on two threads of its
// own while the launch runs: the session bus connection (the accessibility bridge and the tray
// icon ask for it when the first widget and the status item are made) and, beside it, the
// desktop's font list (fontconfig's configuration and caches, and Qt's font database made from
// them; the tray icon's face is the first text drawn). Both are shared by every thread and
// guarded by Qt's own locks: a main thread that needs one sooner waits for the making under way
// instead of doing it again.
//
// Make it once the application object exists; it must go before that object does.

#include <thread>

namespace tovik {

class DesktopWarmUp {
 public:
  DesktopWarmUp();
  // Waits for the threads to end: a local socket and local files, a few milliseconds. A bus
  // that does not answer holds the main thread's own first widget as long.
  ~DesktopWarmUp();
  DesktopWarmUp(const DesktopWarmUp&) = delete;
  DesktopWarmUp& operator=(const DesktopWarmUp&) = delete;

 private:
  std::jthread m_bus;
  std::jthread m_fonts;
};

}  // namespace tovik
