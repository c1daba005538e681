#pragma once
// FontWarmUp: the desktop's font list is read (fontconfig's configuration and caches, and
// Qt's font database made from them) on a thread of its own while the launch runs, so the
// first text the main thread draws, the tray icon's face, does not wait for it. Qt's font
// database is shared by every thread and guarded by its own lock: a main thread that needs it
// sooner waits for the reading under way instead of doing it again.
//
// Make it once the application object exists; it must go before that object does.

#include <thread>

namespace tovik {

class FontWarmUp {
 public:
  FontWarmUp();
  // Waits for the reading to end: local files only, a few milliseconds.
  ~FontWarmUp();
  FontWarmUp(const FontWarmUp&) = delete;
  FontWarmUp& operator=(const FontWarmUp&) = delete;

 private:
  std::jthread m_thread;
};

}  // namespace tovik
