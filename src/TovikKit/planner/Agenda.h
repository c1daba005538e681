#pragma once
// The day planner's values and pure rules: which of the day's events show and in what order,
// the day's headline, when a meeting alert is due and how it reads, the orb's countdown, the
// video-meeting link of an event, the work order of tickets, the morning brief and its daily
// gate. Nothing here reads a clock, a setting or a store: the moment and the formatting
// context are always passed in. Plain values and pure functions; safe from any thread.

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "TovikKit/connections/TicketCards.h"

namespace tovik {

using Instant = std::chrono::system_clock::time_point;

// One occurrence of a calendar event. Its identity (for lists and alert keys) is `id`.
struct AgendaEvent {
  std::string id;  // the calendar's identifier, "@", the start in whole seconds since 1970
  std::string title;
  Instant start;
  Instant end;
  bool allDay = false;
  std::string place;     // as typed: may be empty, several lines or a web address
  std::string notes;     // at most 2,000 characters
  std::string link;      // the event's web address, possibly empty
  std::string calendar;  // the title of the calendar holding it
  bool operator==(const AgendaEvent&) const = default;
};

// Whether the calendar may be read.
enum class AgendaAccess { notAsked, granted, denied };

namespace Agenda {

// The formatting context: the zone in which days begin and times show, and the locale of the
// short time style. The shell builds one from the user's zone and locale.
struct Format {
  std::string timeZone = "UTC";     // an IANA name; an unknown one reads as UTC
  std::string locale = "en_US";     // an ICU locale name
  // The instant as the locale's short time, without a date, in `timeZone` ("9:30 AM").
  [[nodiscard]] std::string time(Instant date) const;
  // The full weekday, the day of the month and the full month in the locale's order
  // ("Monday 12 October"), in `timeZone`.
  [[nodiscard]] std::string dayTitle(Instant date) const;
  bool operator==(const Format&) const = default;
};

struct Alert {
  // `soon` carries the whole minutes until the start (at least 1, rounded up); `starting`
  // means the meeting starts now or started less than two minutes ago.
  struct Kind {
    enum class Case { soon, starting } which = Case::starting;
    int minutes = 0;  // soon only
    static Kind soon(int minutes) { return {Case::soon, minutes}; }
    static Kind starting() { return {Case::starting, 0}; }
    bool operator==(const Kind&) const = default;
  };
  AgendaEvent event;
  Kind kind;
  // Other meetings due with this one at the same moment, told in the same alert.
  int more = 0;
  bool operator==(const Alert&) const = default;
};

// The lead times offered for meeting alerts, in minutes, in order.
inline constexpr int leadChoices[] = {5, 10, 15, 20, 30};

// The request the Today view's plan button sends.
inline constexpr std::string_view planRequest =
    "Plan my day: look at my calendar for today and my open tickets, and tell me what to work on first and when.";

// The saved lead when it is one of leadChoices, else 10.
[[nodiscard]] int lead(long long saved);
// The events that touch today (in format's zone), all-day first, then by start (stable).
[[nodiscard]] std::vector<AgendaEvent> today(const std::vector<AgendaEvent>& events, Instant now, const Format& format);
// The headline of a day whose events `today` gave.
[[nodiscard]] std::optional<std::string> headlineOfDay(const std::vector<AgendaEvent>& day, Instant now,
                                                       const Format& format);
// The one-line headline of the day; always present under these rules.
[[nodiscard]] std::optional<std::string> headline(const std::vector<AgendaEvent>& events, Instant now,
                                                  const Format& format);
// "<id>|<start seconds>|start" or "...|soon".
[[nodiscard]] std::string key(const Alert& alert);
// The alerts due now whose keys are not in `told`, in start order.
[[nodiscard]] std::vector<Alert> due(const std::vector<AgendaEvent>& events, Instant now, int lead,
                                     const std::set<std::string>& told);
// "meeting!" or "in N min", or none.
[[nodiscard]] std::optional<std::string> countdown(const std::vector<AgendaEvent>& events, Instant now, int lead);
// The orb's short word for an alert.
[[nodiscard]] std::string bubble(const Alert& alert);
// "Standup in 5 minutes", "Standup is starting"; with others due with it, "Standup and 11 more
// in 5 minutes", "Standup and 11 more are starting".
[[nodiscard]] std::string title(const Alert& alert);
// The time span and, when there is one, " · " and the place.
[[nodiscard]] std::string body(const Alert& alert, const Format& format);
// "All day", or the start and end times joined by an en dash.
[[nodiscard]] std::string times(const AgendaEvent& event, const Format& format);
// The place as one short line; empty for a pasted web address.
[[nodiscard]] std::string place(const AgendaEvent& event);
// The event's video-meeting address, or none.
[[nodiscard]] std::optional<std::string> joinLink(const AgendaEvent& event);
// The host of an address as the join button names it; empty when it has none.
[[nodiscard]] std::string linkHost(std::string_view address);
// Tickets in progress first, then by priority; ties keep their order.
[[nodiscard]] std::vector<TicketCard> workOrder(const std::vector<TicketCard>& tickets);
// The morning brief: the meeting sentence and, when tickets are given, the ticket sentence.
[[nodiscard]] std::string summary(const std::vector<AgendaEvent>& events,
                                  const std::optional<std::vector<TicketCard>>& tickets, Instant now,
                                  const Format& format);
// Calendars that could not be read beside others that could, named for a sentence: "“Work”",
// "“Work” and “Team”", "“Work”, “Team” and 2 more"; each name on one short line.
[[nodiscard]] std::string calendarNames(const std::vector<std::string>& names);
// "yyyy-MM-dd" of the instant's day in format's zone.
[[nodiscard]] std::string dayKey(Instant date, const Format& format);
// From 05:00 on, once the day key differs from lastDay.
[[nodiscard]] bool shouldBrief(Instant now, const std::string& lastDay, const Format& format);

// Calendar helpers of the format's zone, shared with the watcher.
// The start of the day holding `date`.
[[nodiscard]] Instant startOfDay(Instant date, const Format& format);
// `date` plus `days` calendar days (wall-clock time kept across a change of clocks).
[[nodiscard]] Instant addDays(Instant date, int days, const Format& format);
// The start of the calendar day year-month-day (month 1 to 12), as all-day events begin.
[[nodiscard]] Instant startOfDate(int year, int month, int day, const Format& format);
// The hour (0 to 23) of `date`.
[[nodiscard]] int hour(Instant date, const Format& format);

}  // namespace Agenda
}  // namespace tovik
