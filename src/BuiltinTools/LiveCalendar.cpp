/*
 * Translates between the tools' instants and the store's whole seconds and civil dates, and turns
 * the store's error codes into sentences. Timed entries cross as seconds since the epoch; all-day
 * entries cross as dates, which ICU places in the zone that zone() names at that call. The store
 * counts an all-day end as the day after the last one, so reading and adding each convert it. Both
 * classes keep only the store pointer and the zone function, so no call depends on an earlier one.
 */
#include "BuiltinTools/LiveCalendar.h"

#include <memory>

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include "BuiltinTools/DateArguments.h"
#include "BuiltinTools/PermissionMessages.h"

namespace tovik {
namespace {

using platform::CivilDate;
using platform::PlatformError;

// Drops any fraction of a second: 12.9 s after the epoch becomes 12.
int64_t seconds(Instant t) { return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count(); }
Instant instant(int64_t s) { return Instant(std::chrono::seconds(s)); }

// Null when ICU can't build the calendar; startOf and dayOf check for that. The calendar takes
// ownership of the zone object. ICU answers an unknown zone name with a zone that behaves as GMT,
// not with a null.
std::unique_ptr<icu::Calendar> calendarIn(const std::string& zone) {
  UErrorCode status = U_ZERO_ERROR;
  auto calendar = std::make_unique<icu::GregorianCalendar>(
      icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)), status);
  if (U_FAILURE(status)) return nullptr;
  return calendar;
}

// The first instant of a day in the zone.
Instant startOf(const CivilDate& d, const std::string& zone) {
  auto calendar = calendarIn(zone);
  // Without a calendar the result is the epoch, not an error.
  if (!calendar) return Instant{};
  // A new ICU calendar holds the current time. Clearing it first keeps the present milliseconds
  // out of the result, since set() below stops at seconds.
  calendar->clear();
  // ICU counts months from 0, so March goes in as 2; dayOf adds the 1 back.
  calendar->set(d.year, d.month - 1, d.day, 0, 0, 0);
  UErrorCode status = U_ZERO_ERROR;
  UDate ms = calendar->getTime(status);
  return Instant(std::chrono::milliseconds(static_cast<int64_t>(ms)));
}

// The day an instant falls on in the zone, moved by `days`.
CivilDate dayOf(Instant t, const std::string& zone, int days = 0) {
  auto calendar = calendarIn(zone);
  if (!calendar) return {};
  UErrorCode status = U_ZERO_ERROR;
  calendar->setTime(static_cast<UDate>(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count()),
                    status);
  // Moves by calendar days rather than by 24 hours, so a day of 23 or 25 hours at a clock change
  // still counts as one, and 31 January plus 1 gives 1 February.
  if (days != 0) calendar->add(UCAL_DATE, days, status);
  return {calendar->get(UCAL_YEAR, status), calendar->get(UCAL_MONTH, status) + 1, calendar->get(UCAL_DATE, status)};
}

// Reading failures: missing access (or a missing service) is the permission sentence.
ToolError readFailure(const PlatformError& e, const char* permission, const char* otherwise) {
  switch (e.code) {
    case PlatformError::Code::cancelled:
      return ToolError::cancelled();
    case PlatformError::Code::unavailable:
    case PlatformError::Code::cannotLoad:
      return ToolError::failed(permission);
    case PlatformError::Code::timedOut:
      return ToolError::failed(otherwise);
    default:
      return ToolError::failed(otherwise);
  }
}

}  // namespace

// The static local is initialised once even if several threads make the first call together; each
// caller gets a shared pointer to the same store.
std::shared_ptr<platform::EDSStore> sharedCalendarConnection() {
  // Floating times are read in the system's zone as it is at each call, not as it was at launch.
  static std::shared_ptr<platform::EDSStore> store = [] {
    // The zone is asked at each call, so nothing is looked up when the store is made at launch.
    platform::EDSStore::Options options;
    options.zone = DateArguments::systemTimeZone;
    return std::make_shared<platform::EDSStore>(std::move(options));
  }();
  return store;
}

LiveCalendarStore::LiveCalendarStore(std::shared_ptr<platform::EDSStore> store, std::function<std::string()> timeZone)
    : m_store(std::move(store)), m_timeZone(std::move(timeZone)) {}

// Asked anew by the methods that need it, so a changed zone takes effect at the next call.
std::string LiveCalendarStore::zone() const { return m_timeZone ? m_timeZone() : DateArguments::systemTimeZone(); }

std::expected<std::vector<CalendarEvent>, ToolError> LiveCalendarStore::events(Instant from, Instant to,
                                                                               std::stop_token stop) {
  auto found = m_store->events(seconds(from), seconds(to), stop);
  if (!found) {
    return std::unexpected(readFailure(found.error(), PermissionMessages::calendars, "Couldn't read your calendar."));
  }
  // Read once for the whole list, so that a zone change halfway can't place some all-day events by
  // one zone and the rest by another.
  const std::string z = zone();
  std::vector<CalendarEvent> out;
  for (const auto& e : found->events) {
    CalendarEvent event;
    event.title = e.title.empty() ? "Untitled" : e.title;
    event.calendar = e.calendar.empty() ? "Calendar" : e.calendar;
    event.isAllDay = e.allDay;
    // All-day events are read from their dates and timed ones from their instants. A one-day event
    // on 3 March has the end date 4 March; it starts at 00:00:00 and ends at 23:59:59 on 3 March
    // in the zone.
    if (e.allDay) {
      event.start = startOf(e.startDate, z);
      // An all-day event ends the second before the midnight after its last day.
      event.end = startOf(e.endDate, z) - std::chrono::seconds(1);
    } else {
      event.start = instant(e.start);
      event.end = instant(e.end);
    }
    out.push_back(std::move(event));
  }
  return out;
}

std::expected<std::vector<std::string>, ToolError> LiveCalendarStore::calendarNames(std::stop_token stop) {
  auto names = m_store->calendarNames(stop);
  if (!names) {
    return std::unexpected(readFailure(names.error(), PermissionMessages::calendars, "Couldn't read your calendar."));
  }
  return *names;
}

std::expected<std::string, ToolError> LiveCalendarStore::add(const NewEvent& event, std::stop_token stop) {
  const std::string z = zone();
  // An EDSTime carries either a date or an instant; the branches below fill the same member in
  // both start and end.
  platform::EDSTime start, end;
  if (event.isAllDay) {
    // The day is taken in the zone, since one instant can fall on different dates: 23:00 UTC on 2
    // March is already 3 March in Berlin.
    start.date = dayOf(event.start, z);
    // The given end is the midnight after the last day; the stored end is that day, exclusive.
    end.date = dayOf(event.end - std::chrono::seconds(1), z, 1);
  } else {
    start.instant = seconds(event.start);
    end.instant = seconds(event.end);
  }
  auto added = m_store->addEvent(event.title, start, end, event.calendar, stop);
  if (!added) {
    switch (added.error().code) {
      case PlatformError::Code::notFound:
        return std::unexpected(ToolError::failed("There is no calendar to add events to."));
      case PlatformError::Code::unavailable:
      case PlatformError::Code::cannotLoad:
        return std::unexpected(ToolError::failed(PermissionMessages::calendars));
      case PlatformError::Code::cancelled:
        return std::unexpected(ToolError::cancelled());
      default:
        return std::unexpected(ToolError::failed("Couldn't save the event."));
    }
  }
  // The store's string is passed on unchanged.
  return *added;
}

LiveReminderStore::LiveReminderStore(std::shared_ptr<platform::EDSStore> store, std::function<std::string()> timeZone)
    : m_store(std::move(store)), m_timeZone(std::move(timeZone)) {}

std::string LiveReminderStore::zone() const { return m_timeZone ? m_timeZone() : DateArguments::systemTimeZone(); }

std::expected<std::vector<ReminderItem>, ToolError> LiveReminderStore::reminders(bool includeCompleted,
                                                                                 std::stop_token stop) {
  auto found = m_store->tasks(includeCompleted, stop);
  if (!found) {
    return std::unexpected(readFailure(found.error(), PermissionMessages::reminders, "Couldn't read your reminders."));
  }
  // Needed only for due dates without a time; as in events(), one reading serves the whole list.
  const std::string z = zone();
  std::vector<ReminderItem> out;
  for (const auto& t : *found) {
    ReminderItem item;
    // Must stay the store's own uid, because complete() passes its id straight to completeTask().
    item.id = t.uid;
    item.title = t.title.empty() ? "Untitled" : t.title;
    item.list = t.list.empty() ? "Reminders" : t.list;
    item.isCompleted = t.completed;
    // A due time is an instant already, while a due date becomes the start of that day in the
    // zone. If both were set, the date would win, being assigned last; with neither, the item's
    // due value is left untouched.
    if (t.due) item.due = instant(*t.due);
    if (t.dueDate) item.due = startOf(*t.dueDate, z);
    out.push_back(std::move(item));
  }
  return out;
}

std::expected<std::vector<std::string>, ToolError> LiveReminderStore::listNames(std::stop_token stop) {
  auto names = m_store->taskListNames(stop);
  if (!names) {
    return std::unexpected(readFailure(names.error(), PermissionMessages::reminders, "Couldn't read your reminders."));
  }
  return *names;
}

std::expected<std::string, ToolError> LiveReminderStore::add(const std::string& title, std::optional<Instant> due,
                                                             bool dueIsAllDay, const std::optional<std::string>& list,
                                                             std::stop_token stop) {
  // Stays empty when the reminder has no due time, which tells the store so; an EDSTime with
  // nothing filled in would be a different value.
  std::optional<platform::EDSTime> when;
  if (due) {
    when = platform::EDSTime{};
    if (dueIsAllDay) {
      // Only the day is kept, so the time of day in `due` is lost here. The zone is asked for in
      // this branch alone, as a timed reminder doesn't need it.
      when->date = dayOf(*due, zone());
    } else {
      when->instant = seconds(*due);
    }
  }
  auto added = m_store->addTask(title, when, list, stop);
  if (!added) {
    switch (added.error().code) {
      case PlatformError::Code::notFound:
        return std::unexpected(ToolError::failed("There is no reminder list to add to."));
      case PlatformError::Code::unavailable:
      case PlatformError::Code::cannotLoad:
        return std::unexpected(ToolError::failed(PermissionMessages::reminders));
      case PlatformError::Code::cancelled:
        return std::unexpected(ToolError::cancelled());
      default:
        return std::unexpected(ToolError::failed("Couldn't save the reminder."));
    }
  }
  return *added;
}

// Success carries no value. A notFound puts the given id into the sentence, so the caller can see
// which one failed to match.
std::expected<void, ToolError> LiveReminderStore::complete(const std::string& id, std::stop_token stop) {
  auto done = m_store->completeTask(id, stop);
  if (!done) {
    switch (done.error().code) {
      case PlatformError::Code::notFound:
        return std::unexpected(ToolError::failed("No open reminder matches '" + id + "'."));
      case PlatformError::Code::unavailable:
      case PlatformError::Code::cannotLoad:
        return std::unexpected(ToolError::failed(PermissionMessages::reminders));
      case PlatformError::Code::cancelled:
        return std::unexpected(ToolError::cancelled());
      default:
        return std::unexpected(ToolError::failed("Couldn't update the reminder."));
    }
  }
  return {};
}

}  // namespace tovik
