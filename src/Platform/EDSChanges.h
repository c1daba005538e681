#pragma once
// Tells when the desktop's calendars (Evolution Data Server) may have changed: an event added,
// changed or removed in any enabled calendar, or a calendar added, removed, switched on or off.
// A thread of its own runs a GLib main context; the source registry and a live view of each
// calendar are made there, so their signals arrive there. A burst of changes is told once,
// after a short quiet. It also tells once when the views are up, since nothing before that was
// seen. Destroying it cancels whatever call the thread is in and waits a second at most for the
// thread to end; a thread still held by the calendar service then ends on its own, telling no one.
// Thread-safe.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tovik::platform {

class EDSChanges {
 public:
  struct Options {
    // Called on the watch's own thread; must not block for long.
    std::function<void()> changed;
    // The quiet after the last change before it is told.
    std::chrono::milliseconds settle{500};
    // The longest any one call to the store may take while the views are being made.
    std::chrono::milliseconds callLimit{std::chrono::seconds(20)};
    // File names of the calendar library, tried in order; when none loads nothing is told.
    std::vector<std::string> library{"libecal-2.0.so.2"};
  };

  // Starts the watch. Requires: options.changed is set.
  explicit EDSChanges(Options options);
  ~EDSChanges();
  EDSChanges(const EDSChanges&) = delete;
  EDSChanges& operator=(const EDSChanges&) = delete;

 private:
  struct Loop;
  std::unique_ptr<Loop> m_loop;
};

}  // namespace tovik::platform
