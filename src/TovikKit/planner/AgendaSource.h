#pragma once
// Where the day planner's events and calendar permission come from, so that the watcher
// depends on no one calendar store. Implementations are thread-safe: `status` is called on
// the main thread, `events` on a worker thread, `ask`'s answer may arrive on any thread.

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "TovikKit/planner/Agenda.h"

namespace tovik {

// What one read of the store gave.
struct AgendaRead {
  std::vector<AgendaEvent> events;
  // The names of the calendars passed over because they could not be read, while others were.
  std::vector<std::string> unreadCalendars;
};

class AgendaSource {
 public:
  virtual ~AgendaSource() = default;
  // The permission as it stands, asking nobody. Cheap.
  virtual AgendaAccess status() = 0;
  // Asks the user when that was never done and calls `done` with the resulting permission.
  // `done` may be called on any thread; the watcher makes sure it counts once.
  virtual void ask(std::function<void(AgendaAccess)> done) = 0;
  // The occurrences of all calendars overlapping [from, to). Blocks; never fails: without
  // permission, or when the store can't be reached, the list is empty.
  virtual std::vector<AgendaEvent> events(Instant from, Instant to, std::stop_token stop) = 0;
  // As `events`, but none when the store could not be read (the watcher then keeps what it had
  // and says so). By default `events`, for stores that cannot tell a failure from an empty day.
  virtual std::optional<AgendaRead> read(Instant from, Instant to, std::stop_token stop) {
    return AgendaRead{events(from, to, std::move(stop)), {}};
  }

  // Whether the store could not be used because it came after the program started, and is
  // used after a restart. Cheap; any thread.
  virtual bool needsRestart() { return false; }
  // The loader's words (naming the library) when the last read failed because the store's
  // library would not load; empty otherwise. Cheap; any thread.
  virtual std::string brokenLibrary() { return {}; }

  // A watch on the store's changes; dropping it ends the watch.
  class Watch {
   public:
    virtual ~Watch() = default;
  };
  // Calls `changed` (on any thread) whenever the events may have changed, and once when the
  // watch is up, until the watch is dropped. None when the store tells nothing of its changes.
  virtual std::unique_ptr<Watch> watchChanges(std::function<void()> changed) {
    (void)changed;
    return nullptr;
  }
};

}  // namespace tovik
