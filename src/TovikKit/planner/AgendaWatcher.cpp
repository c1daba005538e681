#include "TovikKit/planner/AgendaWatcher.h"

#include "AssistantCore/OutsideText.h"
#include "BuiltinTools/PermissionMessages.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <utility>
#include <vector>

namespace tovik {

AgendaWatcher::Subscription::Subscription(Subscription&& other) noexcept
    : m_table(std::exchange(other.m_table, {})), m_id(other.m_id) {}

AgendaWatcher::Subscription& AgendaWatcher::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    if (auto table = m_table.lock()) table->erase(m_id);
    m_table = std::exchange(other.m_table, {});
    m_id = other.m_id;
  }
  return *this;
}

AgendaWatcher::Subscription::~Subscription() {
  if (auto table = m_table.lock()) table->erase(m_id);
}

AgendaWatcher::AgendaWatcher(Options options) : m_options(std::move(options)), m_format(m_options.format) {
  assert(m_options.source && m_options.settings && m_options.executors.background && m_options.executors.toMain);
  m_access = m_options.source->status();
}

AgendaWatcher::~AgendaWatcher() { m_stop.request_stop(); }

AgendaWatcher::Subscription AgendaWatcher::observe(std::function<void(AgendaChange)> observer) {
  Subscription subscription;
  subscription.m_id = m_nextObserver++;
  subscription.m_table = m_observers;
  (*m_observers)[subscription.m_id] = std::move(observer);
  return subscription;
}

void AgendaWatcher::publish(AgendaChange change) {
  // An observer may drop its own or another's subscription while being told.
  auto copy = *m_observers;
  for (auto& [id, observer] : copy) {
    if (m_observers->count(id)) observer(change);
  }
}

Instant AgendaWatcher::now() const {
  return m_options.now ? m_options.now() : std::chrono::system_clock::now();
}

void AgendaWatcher::setEvents(std::vector<AgendaEvent> events) {
  // Whoever wrote the calendar wrote these: every view of the day, the brief and the alerts
  // show them from here, in the one form outside text is shown.
  for (auto& event : events) {
    event.title = text::visibleControls(event.title, false);
    event.calendar = text::visibleControls(event.calendar, false);
    event.place = text::visibleControls(event.place);
    event.notes = text::visibleControls(event.notes);
  }
  if (events == m_events) return;
  m_events = std::move(events);
  m_timed.clear();
  for (const auto& event : m_events) {
    if (!event.allDay) m_timed.push_back(event);
  }
  std::stable_sort(m_timed.begin(), m_timed.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  ++m_eventsChanged;
  publish(AgendaChange::events);
}

void AgendaWatcher::setAccess(AgendaAccess access) {
  if (access == m_access) return;
  m_access = access;
  publish(AgendaChange::access);
}

void AgendaWatcher::setAlert(std::optional<Agenda::Alert> alert) {
  if (alert == m_alert) return;
  m_alert = std::move(alert);
  publish(AgendaChange::alert);
}

void AgendaWatcher::setShowsToday(bool shows) {
  // Asked for again while it shows (a door pressed while the morning brief's sheet waits
  // quietly, or behind another window): told again, so the view comes forward.
  if (shows == m_showsToday && !shows) return;
  m_showsToday = shows;
  publish(AgendaChange::showsToday);
}

void AgendaWatcher::setUnreadable(bool unreadable) {
  if (unreadable == m_unreadable) return;
  m_unreadable = unreadable;
  publish(AgendaChange::access);
}

void AgendaWatcher::setUnreadCalendars(std::vector<std::string> names) {
  for (auto& name : names) name = text::visibleControls(name, false);
  if (names == m_unreadCalendars) return;
  m_unreadCalendars = std::move(names);
  publish(AgendaChange::access);
}

bool AgendaWatcher::eventsUsable() const {
  return m_loaded && (m_access == AgendaAccess::granted || m_unreadable) && !staleAndUnreadable();
}

bool AgendaWatcher::isOn() const { return m_options.settings().meetingAlerts; }

std::optional<std::string> AgendaWatcher::headline() const {
  if (!isOn() || !eventsUsable()) return std::nullopt;
  const Instant at = now();
  return Agenda::headlineOfDay(todayAt(at), at, m_format);
}

std::vector<AgendaEvent> AgendaWatcher::today() const { return todayAt(now()); }

const std::vector<AgendaEvent>& AgendaWatcher::todayAt(Instant at) const {
  std::string day = Agenda::dayKey(at, m_format);
  if (day != m_today.day || m_format.timeZone != m_today.zone || m_eventsChanged != m_today.events) {
    m_today.list = Agenda::today(m_events, at, m_format);
    m_today.day = std::move(day);
    m_today.zone = m_format.timeZone;
    m_today.events = m_eventsChanged;
  }
  return m_today.list;
}

std::string AgendaWatcher::summary() const {
  if (m_unreadable && (!m_loaded || staleAndUnreadable())) {
    if (std::string broken = brokenLibrary(); !broken.empty()) return PermissionMessages::calendarLibrary(broken);
    return "Tovik can't read your calendar right now.";
  }
  return Agenda::summary(m_events, m_tickets, now(), m_format);
}

std::optional<std::string> AgendaWatcher::countdown() const {
  if (!isOn() || !eventsUsable()) return std::nullopt;
  const Instant at = now();
  const int lead = Agenda::lead(m_options.settings().meetingLeadMinutes);
  return Agenda::countdown(mayBeDue(at, lead), at, lead);
}

std::vector<AgendaEvent> AgendaWatcher::mayBeDue(Instant at, int lead) const {
  // Starting: up to two minutes after its start; soon: up to `lead` minutes before it. A second
  // more each way, so the exact bounds stay Agenda's.
  const auto byStart = [](Instant time, const AgendaEvent& event) { return time < event.start; };
  const auto first = std::upper_bound(m_timed.begin(), m_timed.end(), at - std::chrono::seconds(121), byStart);
  const auto last = std::upper_bound(first, m_timed.end(), at + std::chrono::minutes(lead) + std::chrono::seconds(1),
                                     byStart);
  return {first, last};
}

void AgendaWatcher::tick() {
  ++m_beat;
  followZone();
  followClock();
  publish(AgendaChange::beat);
  if (!m_options.settings().meetingAlerts) return;
  if (!eventsUsable()) return;
  // After a jump of the clock or into a new day, the events are those of another time: no
  // alert or brief until a read that followed has reached the store.
  if (m_goodReadTakenIn < m_holdUntilRead) return;
  AppSettings settings = m_options.settings();
  Instant at = now();
  int lead = Agenda::lead(settings.meetingLeadMinutes);
  auto due = Agenda::due(mayBeDue(at, lead), at, lead, m_told);
  // A crowded calendar (spam, a shared team calendar) must not flood the desktop: the first
  // meeting due goes with every other due at the same minute as one alert, one alert a beat and
  // a few a minute; the rest wait for a later beat while they are still due.
  std::erase_if(m_toldAt, [at](Instant told) { return told > at || at - told >= std::chrono::minutes(1); });
  if (!due.empty() && m_toldAt.size() < kAlertsAMinute) {
    Agenda::Alert alert = due.front();
    for (const auto& other : due) {
      if (other.kind != alert.kind) continue;
      m_told.insert(Agenda::key(other));
      if (other.event.id != alert.event.id || other.event.start != alert.event.start) ++alert.more;
    }
    m_toldAt.push_back(at);
    setAlert(alert);
    if (onAlert) onAlert(alert);
  }
  if (m_alert && at - m_alert->event.start > std::chrono::seconds(120)) setAlert(std::nullopt);
  if (settings.morningBrief) {
    std::string key = Agenda::dayKey(at, m_format);
    if (m_briefedDay == key || Agenda::hour(at, m_format) < 5 || key == settings.lastBriefDay) return;
    m_briefedDay = key;
    std::string brief = Agenda::summary(m_events, std::nullopt, at, m_format);
    // A calendar left out is no part of the day told.
    if (!m_unreadCalendars.empty()) {
      brief += " Tovik can't read " + Agenda::calendarNames(m_unreadCalendars) + " right now.";
    }
    if (onBrief) onBrief(brief);
  }
}

void AgendaWatcher::followZone() {
  if (!m_options.zone) return;
  std::string zone = m_options.zone();
  if (zone.empty() || zone == m_format.timeZone) return;
  m_format.timeZone = std::move(zone);
  // The same events read in another zone: their times and days change, and so does the span
  // of today and tomorrow.
  publish(AgendaChange::events);
  refresh();
}

void AgendaWatcher::followClock() {
  const Instant wall = now();
  const auto steady = elapsed();
  const auto last = std::exchange(m_lastBeat, std::pair{wall, steady});
  if (m_readDay.empty()) return;  // nothing read yet: the shell's first refresh comes
  // The wall clock moved other than the steady one (a suspend, the clock set), or a new day
  // began: what was read is of another time.
  bool jumped = false;
  if (last) {
    const auto drift = (wall - last->first) - std::chrono::duration_cast<Instant::duration>(steady - last->second);
    jumped = drift > kClockJump || drift < -kClockJump;
  }
  if (!jumped && Agenda::dayKey(wall, m_format) == m_readDay) return;
  refresh();
  m_holdUntilRead = m_readsStarted;
}

std::chrono::steady_clock::time_point AgendaWatcher::elapsed() const {
  return m_options.elapsed ? m_options.elapsed() : std::chrono::steady_clock::now();
}

bool AgendaWatcher::refreshWhenDue() {
  const auto now = elapsed();
  const auto every = m_unreadable ? kRereadUnreadable : kReread;
  if (m_lastRefresh && now - *m_lastRefresh < every) return false;
  refresh();
  return true;
}

void AgendaWatcher::refresh(std::function<void()> done) {
  m_lastRefresh = elapsed();
  setAccess(m_options.source->status());
  uint64_t read = ++m_readsStarted;
  // Denied is read all the same: a store that could not be read reads as denied until a read
  // reaches it again, and a denied source reads empty.
  if (!(m_options.settings().meetingAlerts && m_access != AgendaAccess::notAsked)) {
    // An empty read is of no day: the clock is not followed, and no calendar or zone is made
    // for it (every launch with the alerts off comes here).
    m_readDay.clear();
    m_readTakenIn = read;  // an empty read, newer than any still running
    m_goodReadTakenIn = read;
    m_loaded = false;
    if (m_watch) {
      // Its end waits on a hung calendar service for a while: never on the main thread.
      std::shared_ptr<AgendaSource::Watch> ending(std::move(m_watch));
      m_options.executors.background([ending] {});
    }
    setUnreadable(false);
    setUnreadCalendars({});
    setEvents({});
    setAlert(std::nullopt);
    if (done) done();
    return;
  }
  m_readDay = Agenda::dayKey(now(), m_format);
  auto source = m_options.source;
  auto toMain = m_options.executors.toMain;
  startWatch();
  Instant from = Agenda::startOfDay(now(), m_format);
  Instant to = Agenda::addDays(from, 2, m_format);
  m_options.executors.background(
      [source, toMain, from, to, read, stop = m_stop.get_token(), life = life(), this,
       done = std::move(done)]() mutable {
        auto events = source->read(from, to, stop);
        toMain([events = std::move(events), read, life, this, done = std::move(done)]() mutable {
          if (life.expired()) return;
          if (read > m_readTakenIn) {
            m_readTakenIn = read;
            // The store may have told its source that it can't be read.
            setAccess(m_options.source->status());
            if (events) {
              m_goodReadTakenIn = read;
              m_loaded = true;
              // The store is back: a watch made while it was gone watches nothing, so it is
              // made again.
              if (m_unreadable && m_watch) {
                std::shared_ptr<AgendaSource::Watch> ending(std::move(m_watch));
                m_options.executors.background([ending] {});
                if (m_options.settings().meetingAlerts) startWatch();
              }
              setUnreadable(false);
              setUnreadCalendars(std::move(events->unreadCalendars));
              setEvents(std::move(events->events));
            } else {
              // The last good read's events stay, for the day's view and its alerts.
              setUnreadable(true);
            }
          }
          if (done) done();
        });
      });
}

void AgendaWatcher::startWatch() {
  if (m_watch) return;
  // The store's change notice reads again at once; the 300-second re-read stays for stores
  // that tell nothing.
  m_watch = m_options.source->watchChanges([toMain = m_options.executors.toMain, life = life(), this] {
    toMain([life, this] {
      if (!life.expired()) refresh();
    });
  });
}

void AgendaWatcher::turnOn(std::function<void()> done) {
  if (m_access == AgendaAccess::granted) {
    refresh(std::move(done));
    return;
  }
  auto then = [this, done = std::move(done)]() mutable { refresh(std::move(done)); };
  if (m_keptAnswer) {
    setAccess(*m_keptAnswer);
    then();
    return;
  }
  m_askWaiters.push_back(std::move(then));
  if (m_asking) return;
  m_asking = true;
  // The answer may come more than once and on any thread: only the first one counts.
  auto once = std::make_shared<std::atomic<bool>>(false);
  m_options.source->ask([once, toMain = m_options.executors.toMain, life = life(), this](AgendaAccess result) {
    if (once->exchange(true)) return;
    toMain([life, this, result] {
      if (!life.expired()) askFinished(result);
    });
  });
}

void AgendaWatcher::askFinished(AgendaAccess result) {
  m_asking = false;
  setAccess(result);
  if (m_access == AgendaAccess::notAsked) m_keptAnswer = result;
  auto waiters = std::move(m_askWaiters);
  m_askWaiters.clear();
  for (auto& waiter : waiters) waiter();
}

void AgendaWatcher::dismissAlert() { setAlert(std::nullopt); }

void AgendaWatcher::loadTickets() {
  if (!findTickets || m_loadingTickets) return;
  m_loadingTickets = true;
  publish(AgendaChange::tickets);
  findTickets([life = life(), this](Tickets found) {
    if (life.expired()) return;
    m_tickets = std::move(found);
    m_loadingTickets = false;
    publish(AgendaChange::tickets);
  });
}

}  // namespace tovik
