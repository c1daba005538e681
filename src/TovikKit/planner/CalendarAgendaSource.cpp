/*
 * Reads calendar events from the desktop's calendar store for a span of time and turns them into
 * agenda events. There is no permission to ask for: status() tells whether the store could be
 * reached, as the reads last found it. A read records its outcome in shared members that the
 * status calls report later. Reads run on a background thread while the watcher asks from the main
 * one, hence the atomic flags and the mutex around the library's message.
 */
#include "TovikKit/planner/CalendarAgendaSource.h"

#include <cassert>
#include <chrono>
#include <cstdio>

#include "AssistantCore/Log.h"
#include "AssistantCore/Text.h"
#include "Platform/EDSChanges.h"

namespace tovik {
namespace {

using namespace std::chrono;

int64_t secondsOf(Instant t) { return duration_cast<seconds>(t.time_since_epoch()).count(); }
Instant instantOf(int64_t s) { return Instant(duration_cast<Instant::duration>(seconds(s))); }

// FNV-1a over the fields that make an occurrence what it is.
std::string contentName(const platform::EDSEvent& e) {
  // Notes and link are left out, so editing them keeps the name, while a new title, place or time
  // gives another.
  uint64_t hash = 14695981039346656037ull;
  auto mix = [&hash](std::string_view part) {
    for (unsigned char c : part) {
      hash ^= c;
      hash *= 1099511628211ull;
    }
    hash ^= 0xff;  // a separator, so "ab"+"c" differs from "a"+"bc"
    hash *= 1099511628211ull;
  };
  mix(e.calendar);
  mix(e.title);
  mix(e.location);
  mix(std::to_string(e.start) + "/" + std::to_string(e.end) + (e.allDay ? "d" : "t"));
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "no-uid-%016llx", static_cast<unsigned long long>(hash));
  return buffer;
}

}  // namespace

CalendarAgendaSource::CalendarAgendaSource(std::shared_ptr<platform::EDSStore> store, Agenda::Format format,
                                           std::function<std::string()> zone)
    : m_store(std::move(store)), m_format(std::move(format)), m_zone(std::move(zone)) {
  assert(m_store);
}

AgendaAccess CalendarAgendaSource::status() {
  return m_unreachable.load() ? AgendaAccess::denied : AgendaAccess::granted;
}

// Answers at once, on the caller's thread, and prompts nobody.
void CalendarAgendaSource::ask(std::function<void(AgendaAccess)> done) { done(status()); }

std::optional<AgendaEvent> CalendarAgendaSource::agendaEvent(const platform::EDSEvent& e,
                                                             const Agenda::Format& format) {
  if (e.cancelled || e.declinedByMe) return std::nullopt;
  AgendaEvent out;
  out.allDay = e.allDay;
  if (e.allDay) {
    // All-day dates carry no zone: each is placed at the start of that day in the reader's zone,
    // so it stays on its date.
    out.start = Agenda::startOfDate(e.startDate.year, e.startDate.month, e.startDate.day, format);
    out.end = Agenda::startOfDate(e.endDate.year, e.endDate.month, e.endDate.day, format);
  } else {
    out.start = instantOf(e.start);
    out.end = instantOf(e.end);
  }
  platform::EDSEvent named = e;
  if (e.allDay) {
    named.start = secondsOf(out.start);
    named.end = secondsOf(out.end);
  }
  // Occurrences of a repeating event can share a uid, so the start tells them apart: uid "a"
  // starting at second 1700000000 becomes "a@1700000000".
  out.id = (e.uid.empty() ? contentName(named) : e.uid) + "@" + std::to_string(secondsOf(out.start));
  out.title = e.title.empty() ? "Untitled" : e.title;
  out.place = e.location;
  out.notes = text::prefix(e.notes, 2000);
  out.link = e.url;
  out.calendar = e.calendar.empty() ? "Calendar" : e.calendar;
  return out;
}

// A failed read comes back empty here, just like a free day; read() keeps the two apart.
std::vector<AgendaEvent> CalendarAgendaSource::events(Instant from, Instant to, std::stop_token stop) {
  auto got = read(from, to, std::move(stop));
  return got ? std::move(got->events) : std::vector<AgendaEvent>{};
}

std::optional<AgendaRead> CalendarAgendaSource::read(Instant from, Instant to, std::stop_token stop) {
  auto got = m_store->events(secondsOf(from), secondsOf(to), stop);
  if (!got) {
    // A cancelled read says nothing about the store, so the flags stay as they were.
    if (got.error().code == platform::PlatformError::Code::cancelled) return std::nullopt;
    // The exchange logs one warning for a run of failures, not one for each retry.
    if (!m_failing.exchange(true)) log().warn("The calendar could not be read: {}", got.error().message);
    if (got.error().code == platform::PlatformError::Code::cannotLoad) {
      m_unreachable = true;
      std::lock_guard lock(m_mutex);
      m_brokenLibrary = got.error().message;
    } else if (got.error().code == platform::PlatformError::Code::unavailable) {
      m_unreachable = true;
      // A store installed or started after this program: found only after a restart.
      if (!m_needsRestart) m_needsRestart = platform::EDSStore::cameAfterStart();
    }
    return std::nullopt;
  }
  if (m_failing.exchange(false)) log().info("The calendar can be read again");
  m_unreachable = false;
  {
    std::lock_guard lock(m_mutex);
    m_brokenLibrary.clear();
  }
  // The zone is asked for at each read and set on a local copy, so overlapping reads share no
  // changing format.
  Agenda::Format format = m_format;
  if (m_zone) {
    if (std::string zone = m_zone(); !zone.empty()) format.timeZone = std::move(zone);
  }
  AgendaRead out;
  for (const auto& e : got->events) {
    if (auto event = agendaEvent(e, format)) out.events.push_back(std::move(*event));
  }
  out.unreadCalendars = std::move(got->unread);
  return out;
}

std::string CalendarAgendaSource::brokenLibrary() {
  // Returns a copy made under the lock, as a background read may be replacing the text.
  std::lock_guard lock(m_mutex);
  return m_brokenLibrary;
}

std::unique_ptr<AgendaSource::Watch> CalendarAgendaSource::watchChanges(std::function<void()> changed) {
  struct Views final : Watch {
    explicit Views(std::function<void()> changed) : changes({std::move(changed)}) {}
    platform::EDSChanges changes;
  };
  return std::make_unique<Views>(std::move(changed));
}

}  // namespace tovik
