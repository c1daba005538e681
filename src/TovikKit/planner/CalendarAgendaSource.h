#pragma once
// The desktop's calendars (Evolution Data Server, through the calendar connection the
// calendar tools share) as the day planner's event source. There is no calendar permission
// on this desktop: access counts as granted while the store can be reached, and as denied
// after a read finds it missing (no session bus, no EDS) or its library would not load, until
// a read reaches it again.
// Thread-safe.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/EDSStore.h"
#include "TovikKit/planner/AgendaSource.h"

namespace tovik {

class CalendarAgendaSource final : public AgendaSource {
 public:
  // `format` places all-day events in the user's zone; `zone`, when set, gives that zone
  // afresh at each read, so that they follow a change of the system's zone. Requires: store
  // is not null.
  CalendarAgendaSource(std::shared_ptr<platform::EDSStore> store, Agenda::Format format,
                       std::function<std::string()> zone = {});

  AgendaAccess status() override;
  // Nobody is asked: answers the status at once.
  void ask(std::function<void(AgendaAccess)> done) override;
  std::vector<AgendaEvent> events(Instant from, Instant to, std::stop_token stop) override;
  // None when the store could not be read (unreachable, timed out, failed).
  std::optional<AgendaRead> read(Instant from, Instant to, std::stop_token stop) override;
  bool needsRestart() override { return m_needsRestart.load(); }
  std::string brokenLibrary() override;
  // Live views of every enabled calendar, on a thread of their own.
  std::unique_ptr<Watch> watchChanges(std::function<void()> changed) override;

  // One store occurrence as an agenda event; none for a cancelled event and one the user
  // declined. An event the store gives no identifier is named by what it holds, so that
  // every read gives it the same id and its alerts come once.
  [[nodiscard]] static std::optional<AgendaEvent> agendaEvent(const platform::EDSEvent& event,
                                                              const Agenda::Format& format);

 private:
  const std::shared_ptr<platform::EDSStore> m_store;
  const Agenda::Format m_format;
  const std::function<std::string()> m_zone;
  std::atomic<bool> m_unreachable{false};
  std::atomic<bool> m_needsRestart{false};
  std::atomic<bool> m_failing{false};  // the last read failed (told in the log once)
  std::mutex m_mutex;
  std::string m_brokenLibrary;  // guarded by m_mutex
};

}  // namespace tovik
