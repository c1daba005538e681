#pragma once
// AgendaWatcher: the day planner's live model. The shell makes one at start-up and keeps it
// for the run: it calls `tick` once a second, `refresh` whenever the calendar may have
// changed (at launch, and after 300 seconds without a read) and `turnOn` when the meeting
// watch is switched on. While the watch is on it follows the source's change notices itself,
// reading again at each; a calendar that could not be read (or reads as denied) is read again
// at each of these, so it comes back when its store does, and the events of the last good read
// stay meanwhile. It holds today's and tomorrow's events, the
// calendar permission, the meeting alert on show and the open tickets, and tells observers
// when any of them (or the once-a-second beat) changes.
//
// Main thread only. The source's reads run through `Executors::background`; their results
// come back through `Executors::toMain`. Nothing of Qt is needed here: the shell passes
// executors over its event loop (PlannerExecutors.h), tests pass their own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <utility>
#include <string>
#include <vector>

#include "Storage/AppSettings.h"
#include "TovikKit/planner/Agenda.h"
#include "TovikKit/planner/AgendaSource.h"

namespace tovik {

// How work leaves and comes back to the main thread.
struct Executors {
  // Runs the job off the main thread (a thread pool).
  std::function<void(std::function<void()>)> background;
  // Runs the job on the main thread, later (a queued call).
  std::function<void(std::function<void()>)> toMain;
};

// What changed, for observers that care about part of the state.
enum class AgendaChange { beat, events, access, alert, showsToday, tickets };

class AgendaWatcher {
 public:
  using Tickets = std::optional<std::vector<TicketCard>>;

  struct Options {
    std::shared_ptr<AgendaSource> source;          // required
    std::function<AppSettings()> settings;         // required; read afresh at every use
    std::function<Instant()> now;                  // the only clock; the system clock when empty
    Agenda::Format format;                         // the zone at the start
    Executors executors;                           // required
    // Measures the time between re-reads; a wall clock set back must not stop them. The
    // steady clock when empty.
    std::function<std::chrono::steady_clock::time_point()> elapsed;
    // The system's zone now, asked at each beat; a change moves the day and its times. The
    // zone of `format` stays when empty.
    std::function<std::string()> zone;
  };

  // An observer's registration; dropping it ends the observation.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    ~Subscription();

   private:
    friend class AgendaWatcher;
    std::weak_ptr<std::map<uint64_t, std::function<void(AgendaChange)>>> m_table;
    uint64_t m_id = 0;
  };

  // Requires: source, settings and both executors set. Reads the source's status.
  explicit AgendaWatcher(Options options);
  // Stops the reads still out, so that a pool joined at quit does not wait on the store.
  ~AgendaWatcher();
  AgendaWatcher(const AgendaWatcher&) = delete;
  AgendaWatcher& operator=(const AgendaWatcher&) = delete;

  // Told of each new alert (the shell: orb word and a "meeting" notification).
  std::function<void(const Agenda::Alert&)> onAlert;
  // Given the morning brief (the shell: Today view or orb word and a "today" notification,
  // and today's key into the settings' lastBriefDay).
  std::function<void(const std::string&)> onBrief;
  // Finds the user's open tickets and calls its argument once, on the main thread, with the
  // tickets or none. Unset when no issue tracker can be searched.
  std::function<void(std::function<void(Tickets)>)> findTickets;

  [[nodiscard]] Subscription observe(std::function<void(AgendaChange)> observer);

  // Observed state.
  [[nodiscard]] const std::vector<AgendaEvent>& events() const { return m_events; }
  [[nodiscard]] AgendaAccess access() const { return m_access; }
  [[nodiscard]] const std::optional<Agenda::Alert>& alert() const { return m_alert; }
  [[nodiscard]] bool showsToday() const { return m_showsToday; }
  // Showing today's view is told to observers each time it is asked for, also while it shows.
  void setShowsToday(bool shows);
  [[nodiscard]] const Tickets& tickets() const { return m_tickets; }
  [[nodiscard]] bool loadingTickets() const { return m_loadingTickets; }
  [[nodiscard]] uint64_t beat() const { return m_beat; }
  // The zone and locale the agenda is read in; the zone follows the system's.
  [[nodiscard]] const Agenda::Format& format() const { return m_format; }
  [[nodiscard]] Instant now() const;

  // Computed values.
  [[nodiscard]] bool isOn() const;
  // None unless the watch is on, access is granted and the events are loaded.
  [[nodiscard]] std::optional<std::string> headline() const;
  [[nodiscard]] std::vector<AgendaEvent> today() const;
  [[nodiscard]] std::string summary() const;
  [[nodiscard]] std::optional<std::string> countdown() const;
  [[nodiscard]] bool loaded() const { return m_loaded; }
  // The last read failed: the events are those of the read before (told as `access`).
  [[nodiscard]] bool unreadable() const { return m_unreadable; }
  // The calendars the last read passed over because they could not be read, while others were.
  [[nodiscard]] const std::vector<std::string>& unreadCalendars() const { return m_unreadCalendars; }
  // The calendar store came after the program started and is used after a restart.
  [[nodiscard]] bool needsRestart() const { return m_options.source->needsRestart(); }
  // The loader's words when the calendar's library would not load; empty otherwise.
  [[nodiscard]] std::string brokenLibrary() const { return m_options.source->brokenLibrary(); }

  // One beat: following the zone and the clock (a jump or a new day reads again before any
  // alert or brief), alerts, clearing a stale alert, the morning brief.
  void tick();
  // Re-reads the permission and, when the watch is on and permitted, the events; `done` (may
  // be empty) runs on the main thread once this refresh's read has been taken in or dropped.
  // When reads overlap, the one started last wins, whichever finishes last.
  void refresh(std::function<void()> done = {});
  // Refreshes when no refresh began for `kReread` on the steady clock (the shell's idle tick
  // calls it). True when it did.
  static constexpr std::chrono::seconds kReread{300};
  // The same while the calendar can't be read, so the day comes back soon after its store.
  static constexpr std::chrono::seconds kRereadUnreadable{10};
  // A wall clock that moves this much more or less than the steady one between beats jumped.
  static constexpr std::chrono::seconds kClockJump{30};
  bool refreshWhenDue();
  // Alerts told in any minute at most, however crowded the calendar; those due meanwhile wait
  // while they are still due.
  static constexpr size_t kAlertsAMinute = 3;
  // Obtains the permission (one request shared by concurrent callers), then refreshes.
  void turnOn(std::function<void()> done = {});
  // Takes the alert away; its key stays told, so it does not come back.
  void dismissAlert();
  // Runs findTickets, one search at a time.
  void loadTickets();

 private:
  void publish(AgendaChange change);
  void setEvents(std::vector<AgendaEvent> events);
  void setAccess(AgendaAccess access);
  void setAlert(std::optional<Agenda::Alert> alert);
  void setUnreadable(bool unreadable);
  void setUnreadCalendars(std::vector<std::string> names);
  // Whether the events in hand may be shown and alerted on: read with access, or kept from
  // such a read while the calendar cannot be read, unless the clock has since left their time.
  [[nodiscard]] bool eventsUsable() const;
  // The calendar can't be read and the events in hand are of a time before a jump of the clock
  // or a new day.
  [[nodiscard]] bool staleAndUnreadable() const { return m_unreadable && m_goodReadTakenIn < m_holdUntilRead; }
  void askFinished(AgendaAccess result);
  void followZone();
  // Reads again when the wall clock jumped against the steady one or a new day began.
  void followClock();
  // Starts the store's change watch unless one runs.
  void startWatch();
  std::chrono::steady_clock::time_point elapsed() const;
  const std::vector<AgendaEvent>& todayAt(Instant at) const;
  // The timed events that may be starting or soon at `at` with `lead` minutes.
  std::vector<AgendaEvent> mayBeDue(Instant at, int lead) const;
  // A token the posted jobs hold weakly, so results that arrive after the watcher is gone are
  // dropped.
  std::weak_ptr<bool> life() const { return m_life; }

  const Options m_options;
  Agenda::Format m_format;
  std::shared_ptr<bool> m_life = std::make_shared<bool>(true);
  std::stop_source m_stop;
  std::shared_ptr<std::map<uint64_t, std::function<void(AgendaChange)>>> m_observers =
      std::make_shared<std::map<uint64_t, std::function<void(AgendaChange)>>>();
  uint64_t m_nextObserver = 1;

  std::vector<AgendaEvent> m_events;
  // The timed ones of m_events by start, sorted when they change: a beat looks only at the few
  // that are due.
  std::vector<AgendaEvent> m_timed;
  // Today's events as Agenda::today gives them, made again when the events, the day or the
  // zone change; the strip reads the headline at every beat.
  mutable struct {
    std::string day;
    std::string zone;
    uint64_t events = 0;
    std::vector<AgendaEvent> list;
  } m_today;
  uint64_t m_eventsChanged = 0;
  AgendaAccess m_access;
  std::optional<Agenda::Alert> m_alert;
  bool m_showsToday = false;
  Tickets m_tickets;
  bool m_loadingTickets = false;
  uint64_t m_beat = 0;
  std::optional<std::chrono::steady_clock::time_point> m_lastRefresh;
  // The wall and steady clocks at the last beat, and the day the last read began in.
  std::optional<std::pair<Instant, std::chrono::steady_clock::time_point>> m_lastBeat;
  std::string m_readDay;
  uint64_t m_holdUntilRead = 0;  // alerts and the brief wait until this read is taken in

  std::set<std::string> m_told;  // keys of alerts raised; only grows
  std::vector<Instant> m_toldAt;  // when the alerts of the last minute were told
  bool m_loaded = false;
  bool m_unreadable = false;
  std::vector<std::string> m_unreadCalendars;
  std::string m_briefedDay;
  // Reads are numbered as they start; only a read newer than the last one taken in counts.
  uint64_t m_readsStarted = 0;
  uint64_t m_readTakenIn = 0;
  // The newest read taken in that reached the store: only such a read ends a hold.
  uint64_t m_goodReadTakenIn = 0;
  // The one permission request in flight: its waiters, or its kept answer when the user was
  // still never asked (later callers reuse it instead of asking again).
  bool m_asking = false;
  std::optional<AgendaAccess> m_keptAnswer;
  std::vector<std::function<void()>> m_askWaiters;
  // The store's change watch while the watch is on and permitted. Last, so that it ends
  // before the rest goes.
  std::unique_ptr<AgendaSource::Watch> m_watch;
};

}  // namespace tovik
