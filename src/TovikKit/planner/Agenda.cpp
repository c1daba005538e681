/*
 * Turns calendar events and tickets into the planner's texts and decisions, working only from its
 * arguments: no function here keeps state between calls. Instants pass through ICU calendars set
 * to the zone in Format, so days follow that zone and its clock changes. `today` picks and orders
 * the day's events; the headline and the morning summary are built on that list, while alerts and
 * the countdown sort the timed events themselves and share the same two time windows. The caller
 * keeps the alert keys already told and the last brief's day, and passes them back in.
 */
#include "TovikKit/planner/Agenda.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include <QUrl>
#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/gregocal.h>
#include <unicode/regex.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "AssistantCore/Text.h"

namespace tovik::Agenda {
namespace {

using namespace std::chrono;

constexpr std::string_view kDot = " \u00B7 ";

// ICU dates are milliseconds since 1970 held in a double, so anything finer than a millisecond is
// lost on the way there and back.
UDate toUDate(Instant t) { return static_cast<UDate>(duration_cast<milliseconds>(t.time_since_epoch()).count()); }
Instant fromUDate(UDate d) { return Instant(duration_cast<Instant::duration>(milliseconds(static_cast<int64_t>(d)))); }

// A Gregorian calendar in the format's zone, set to `date`.
std::unique_ptr<icu::Calendar> calendarAt(Instant date, const Format& format) {
  // Null on an ICU failure, which leaves the fallback to the caller: startOfDay gives its input
  // back, addDays counts 24-hour days, hour gives 0.
  UErrorCode status = U_ZERO_ERROR;
  auto zone = std::unique_ptr<icu::TimeZone>(
      icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(format.timeZone)));
  // The calendar takes ownership of the zone, hence release(): a zone still held by the smart
  // pointer would be deleted twice.
  auto calendar = std::make_unique<icu::GregorianCalendar>(zone.release(), icu::Locale::getRoot(), status);
  if (U_FAILURE(status)) return nullptr;
  calendar->setTime(toUDate(date), status);
  if (U_FAILURE(status)) return nullptr;
  return calendar;
}

double secondsBetween(Instant later, Instant earlier) { return duration<double>(later - earlier).count(); }

// Seconds rounded up to whole minutes.
long long minutesUp(double seconds) { return static_cast<long long>(std::ceil(seconds / 60.0)); }

long long wholeSeconds(Instant t) { return duration_cast<seconds>(t.time_since_epoch()).count(); }

// A title cut to one short line.
std::string shortTitle(std::string_view title) {
  std::string joined = text::join(text::split(title, '\n'), " ");
  std::string trimmed = text::trimSpacesAndTabs(joined);
  // Titles of up to 36 characters stay whole. One of 37 becomes 35 plus the ellipsis, so a cut
  // title is again 36 long and a cut always shortens.
  if (text::characterCount(trimmed) < 37) return trimmed;
  return text::prefix(trimmed, 35) + "\u2026";
}

// A waiting time as text: "in 12 min", "in 2 h".
std::string wait(double seconds) {
  long long m = minutesUp(seconds);
  if (m < 1) m = 1;
  // Hours start at 60 minutes and are rounded to the nearest: 89 minutes read "in 1 h", 90 read
  // "in 2 h".
  if (m <= 59) return "in " + std::to_string(m) + " min";
  return "in " + std::to_string(std::llround(static_cast<double>(m) / 60.0)) + " h";
}

// Drops all-day events, which have no moment to alert for or count down to. The stable sort keeps
// the input's order among meetings that start together, so repeated calls on the same list name
// the same one first.
std::vector<AgendaEvent> timedByStart(const std::vector<AgendaEvent>& events) {
  std::vector<AgendaEvent> timed;
  for (const auto& e : events) {
    if (!e.allDay) timed.push_back(e);
  }
  std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  return timed;
}

// `d` is the seconds until the start, negative once it has passed. The two windows meet at 0
// without overlapping: 0 and -119 are starting, -120 is over, 1 is soon. A lead of 10 reaches up
// to and including 600.
bool isStarting(double d) { return d > -120 && d <= 0; }
bool isSoon(double d, int lead) { return d > 0 && d <= lead * 60.0; }

// Order key of a ticket: in progress first, then the priority's rank.
std::pair<int, int> rank(const TicketCard& ticket) {
  // Any status containing "progress" counts, whatever its case, so "In Progress" gives 0.
  int first = text::lowercased(ticket.status).find("progress") != std::string::npos ? 0 : 1;
  static const std::vector<std::pair<std::vector<std::string_view>, int>> priorities = {
      {{"highest", "blocker", "critical", "urgent", "p0", "p1"}, 0},
      {{"high", "major", "p2"}, 1},
      {{"medium", "normal", "p3"}, 2},
      {{"low", "minor", "p4"}, 3},
      {{"lowest", "trivial", "p5"}, 4},
  };
  std::string priority = text::lowercased(ticket.priority);
  // A priority must match a listed name in full, apart from case. Anything else, an empty one
  // included, keeps 5 and sorts after the lowest listed rank.
  int second = 5;
  for (const auto& [names, value] : priorities) {
    if (std::find(names.begin(), names.end(), priority) != names.end()) second = value;
  }
  // Pairs compare by their first number, then the second: a trivial ticket in progress {0, 4}
  // comes before a blocker not yet begun {1, 0}.
  return {first, second};
}

// Zoom, Google Meet, Teams for work and for personal use, Webex, Whereby, Jitsi Meet.
constexpr std::string_view kMeetingHosts[] = {"zoom.us",    "meet.google.com", "teams.microsoft.com", "teams.live.com",
                                              "webex.com",  "whereby.com",     "meet.jit.si"};

bool isMeetingHost(const std::string& host) {
  for (auto known : kMeetingHosts) {
    if (host == known) return true;
    // A subdomain counts only after a dot: "us02web.zoom.us" matches, "notzoom.us" does not. The
    // size test comes first because it keeps the index of that dot from wrapping below zero.
    if (host.size() > known.size() && text::endsWith(host, known) && host[host.size() - known.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

std::optional<std::string> acceptedAddress(std::string candidate) {
  // The search pattern runs on to the next space, so a link that ends a sentence brings its
  // punctuation along. It has to go before parsing, or it would stay in the address handed back.
  while (!candidate.empty() && (candidate.back() == '.' || candidate.back() == ',' || candidate.back() == ';')) {
    candidate.pop_back();
  }
  // Only https with a host and no user name gets through. Text before an "@" can look like a host
  // while the real one follows it, so the check below uses the host as parsed, never the start of
  // the text.
  QUrl url(QString::fromStdString(candidate), QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != "https" || !url.userName().isEmpty() || url.host().isEmpty()) {
    return std::nullopt;
  }
  if (!isMeetingHost(url.host().toLower().toStdString())) return std::nullopt;
  return candidate;
}

}  // namespace

std::string Format::time(Instant date) const {
  std::unique_ptr<icu::DateFormat> formatter(
      icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, icu::Locale::createCanonical(locale.c_str())));
  if (!formatter) return {};
  // The formatter owns the zone from here on; the same holds for adoptTimeZone in dayTitle.
  formatter->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone)));
  icu::UnicodeString out;
  formatter->format(toUDate(date), out);
  std::string utf8;
  out.toUTF8String(utf8);
  return utf8;
}

std::string Format::dayTitle(Instant date) const {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale where = icu::Locale::createCanonical(locale.c_str());
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(where, status));
  if (U_FAILURE(status)) return {};
  // The letters name only the wanted fields; ICU returns a pattern with the order and punctuation
  // of the locale. An error set here passes through the constructor below untouched, so one check
  // after both is enough.
  icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString("EEEEdMMMM"), status);
  icu::SimpleDateFormat formatter(pattern, where, status);
  if (U_FAILURE(status)) return {};
  formatter.adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone)));
  icu::UnicodeString out;
  formatter.format(toUDate(date), out);
  std::string utf8;
  out.toUTF8String(utf8);
  return utf8;
}

Instant startOfDay(Instant date, const Format& format) {
  auto calendar = calendarAt(date, format);
  if (!calendar) return date;
  UErrorCode status = U_ZERO_ERROR;
  // Read the date before clear(), which wipes the fields.
  int year = calendar->get(UCAL_YEAR, status), month = calendar->get(UCAL_MONTH, status),
      day = calendar->get(UCAL_DATE, status);
  // set() below leaves the milliseconds alone; without clear() the day would begin up to 999 ms
  // late and the result would vary with the time of `date`.
  calendar->clear();
  calendar->set(year, month, day, 0, 0, 0);
  UDate start = calendar->getTime(status);
  return U_FAILURE(status) ? date : fromUDate(start);
}

Instant startOfDate(int year, int month, int day, const Format& format) {
  auto calendar = calendarAt(Instant{}, format);
  UErrorCode status = U_ZERO_ERROR;
  if (!calendar) return Instant{};
  calendar->clear();
  // ICU counts months from 0. The calendar is lenient, so a day past the month's end rolls over:
  // 30 February 2025 gives 2 March.
  calendar->set(year, month - 1, day, 0, 0, 0);
  UDate start = calendar->getTime(status);
  return U_FAILURE(status) ? Instant{} : fromUDate(start);
}

Instant addDays(Instant date, int days, const Format& format) {
  auto calendar = calendarAt(date, format);
  UErrorCode status = U_ZERO_ERROR;
  if (calendar) {
    // The calendar moves the date and not a count of hours, so a step over a clock change can be
    // 23 or 25 hours long. `today` relies on this for the end of its day; the fallback below
    // counts 24 hours a day.
    calendar->add(UCAL_DATE, days, status);
    UDate moved = calendar->getTime(status);
    if (U_SUCCESS(status)) return fromUDate(moved);
  }
  return date + seconds(86400LL * days);
}

// Gives 0 on failure, which also keeps shouldBrief from firing.
int hour(Instant date, const Format& format) {
  auto calendar = calendarAt(date, format);
  if (!calendar) return 0;
  UErrorCode status = U_ZERO_ERROR;
  int h = calendar->get(UCAL_HOUR_OF_DAY, status);
  return U_FAILURE(status) ? 0 : h;
}

// Takes the wide type so that an odd stored number is compared whole; narrowed to int first,
// 4294967301 would pass as 5. A saved 12 gives 10.
int lead(long long saved) {
  for (int choice : leadChoices) {
    if (saved == choice) return choice;
  }
  return 10;
}

std::vector<AgendaEvent> today(const std::vector<AgendaEvent>& events, Instant now, const Format& format) {
  Instant from = startOfDay(now, format);
  Instant to = addDays(from, 1, format);
  std::vector<AgendaEvent> list;
  for (const auto& e : events) {
    // The day is half-open. A meeting from 23:00 yesterday to 01:00 is in, one that ended exactly
    // at midnight is out, and so is one that starts at the next midnight.
    if (e.end > from && e.start < to) list.push_back(e);
  }
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    if (a.allDay != b.allDay) return a.allDay;
    return a.start < b.start;
  });
  return list;
}

std::optional<std::string> headline(const std::vector<AgendaEvent>& events, Instant now, const Format& format) {
  return headlineOfDay(today(events, now, format), now, format);
}

// Needs the list in `today`'s order, since each loop takes its first match. A running meeting wins
// over the next one: at 9:00, one from 8:30 to 9:30 is shown even if another starts at 9:10.
// All-day events are passed over, so a day of nothing else reads "No more meetings today".
std::optional<std::string> headlineOfDay(const std::vector<AgendaEvent>& list, Instant now, const Format& format) {
  if (list.empty()) return "Nothing on your calendar today";
  for (const auto& e : list) {
    if (!e.allDay && e.start <= now && e.end > now) {
      return "Now: " + shortTitle(e.title) + std::string(kDot) + "until " + format.time(e.end);
    }
  }
  for (const auto& e : list) {
    if (!e.allDay && e.start > now) {
      return "Next: " + shortTitle(e.title) + " " + format.time(e.start) + std::string(kDot) +
             wait(secondsBetween(e.start, now));
    }
  }
  return "No more meetings today";
}

// The start is in the key, so a meeting that moves is told again; the kind is in it, so "soon" and
// "starting" are each told. The minutes are left out, or the alert would repeat as 10 turns to 9.
std::string key(const Alert& alert) {
  return alert.event.id + "|" + std::to_string(wholeSeconds(alert.event.start)) + "|" +
         (alert.kind.which == Alert::Kind::Case::starting ? "start" : "soon");
}

// Only reads `told`: unless the caller adds the keys of what it shows, the next call returns the
// same alerts. `more` stays 0 here.
std::vector<Alert> due(const std::vector<AgendaEvent>& events, Instant now, int lead,
                       const std::set<std::string>& told) {
  std::vector<Alert> out;
  for (const auto& e : timedByStart(events)) {
    double d = secondsBetween(e.start, now);
    Alert alert{e, {}};
    if (isStarting(d)) {
      alert.kind = Alert::Kind::starting();
    } else if (isSoon(d, lead)) {
      // With 541 seconds left, 9.02 minutes round up to 10.
      alert.kind = Alert::Kind::soon(static_cast<int>(minutesUp(d)));
    } else {
      continue;
    }
    // The key depends on the kind, so this test has to follow the branches that set it.
    if (told.count(key(alert))) continue;
    out.push_back(std::move(alert));
  }
  return out;
}

// The first match in start order decides, so a meeting that began a minute ago hides one due in
// five.
std::optional<std::string> countdown(const std::vector<AgendaEvent>& events, Instant now, int lead) {
  for (const auto& e : timedByStart(events)) {
    double d = secondsBetween(e.start, now);
    if (isStarting(d)) return "meeting!";
    if (isSoon(d, lead)) return "in " + std::to_string(minutesUp(d)) + " min";
  }
  return std::nullopt;
}

std::string bubble(const Alert& alert) {
  if (alert.kind.which == Alert::Kind::Case::starting) return "meeting!";
  // Keeps the bubble to two digits. The offered leads end at 30, so only an alert made with a
  // longer lead gets here.
  if (alert.kind.minutes > 99) return "meeting";
  return "in " + std::to_string(alert.kind.minutes) + " min";
}

std::string title(const Alert& alert) {
  std::string name = shortTitle(alert.event.title);
  if (alert.more > 0) name += " and " + std::to_string(alert.more) + " more";
  if (alert.kind.which == Alert::Kind::Case::starting) return name + (alert.more > 0 ? " are starting" : " is starting");
  int m = alert.kind.minutes;
  return name + " in " + std::to_string(m) + " minute" + (m == 1 ? "" : "s");
}

std::string times(const AgendaEvent& event, const Format& format) {
  if (event.allDay) return "All day";
  return format.time(event.start) + " \u2013 " + format.time(event.end);
}

std::string body(const Alert& alert, const Format& format) {
  std::string out = times(alert.event, format);
  std::string where = place(alert.event);
  if (!where.empty()) out += std::string(kDot) + where;
  return out;
}

std::string place(const AgendaEvent& event) {
  std::string first = event.place.substr(0, event.place.find('\n'));
  first = text::trimSpacesAndTabs(first);
  if (text::startsWith(text::lowercased(first), "http")) return {};
  return text::prefix(first, 60);
}

std::optional<std::string> joinLink(const AgendaEvent& event) {
  UErrorCode status = U_ZERO_ERROR;
  // A match ends at white space, angle brackets, quotes, ")" or "]", so a link wrapped in any of
  // these comes out without its wrapping.
  static const icu::UnicodeString pattern = icu::UnicodeString::fromUTF8("https://[^\\s<>\"')\\]]+");
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(pattern, 0, status));
  if (U_FAILURE(status)) return std::nullopt;
  // The event's own link is tried first, the free text of the notes last; the first accepted
  // address wins.
  for (const std::string* source : {&event.link, &event.place, &event.notes}) {
    icu::UnicodeString input = icu::UnicodeString::fromUTF8(*source);
    // The matcher refers to `input` without copying it, so the string must outlive it and can't be
    // a temporary.
    std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(input, status));
    if (U_FAILURE(status)) return std::nullopt;
    // Goes on past refused addresses: an agenda document linked before the meeting link doesn't
    // end the search.
    while (matcher->find()) {
      std::string found;
      matcher->group(status).toUTF8String(found);
      if (auto accepted = acceptedAddress(std::move(found))) return accepted;
    }
  }
  return std::nullopt;
}

std::string linkHost(std::string_view address) {
  return QUrl(QString::fromUtf8(address.data(), static_cast<int>(address.size()))).host().toStdString();
}

std::vector<TicketCard> workOrder(const std::vector<TicketCard>& tickets) {
  std::vector<TicketCard> out = tickets;
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return rank(a) < rank(b); });
  return out;
}

// Absent tickets and an empty list differ: the first leaves the ticket sentence out, the second
// says "No open tickets."
std::string summary(const std::vector<AgendaEvent>& events, const std::optional<std::vector<TicketCard>>& tickets,
                    Instant now, const Format& format) {
  auto timed = timedByStart(today(events, now, format));
  std::vector<AgendaEvent> upcoming;
  for (const auto& e : timed) {
    if (e.start > now) upcoming.push_back(e);
  }
  std::string out;
  if (timed.empty()) {
    out = "No meetings today.";
  } else if (!upcoming.empty()) {
    size_t n = upcoming.size();
    // " left" appears once some of today's meetings have begun: with three, one of them running,
    // it reads "2 meetings left today, the first at 2:00 PM."
    out = std::to_string(n) + " meeting" + (n == 1 ? "" : "s") + (n != timed.size() ? " left" : "") + " today, " +
          (n == 1 ? "" : "the first ") + "at " + format.time(upcoming.front().start) + ".";
  } else {
    out = "No more meetings today.";
  }
  if (!tickets) return out;
  auto ordered = workOrder(*tickets);
  if (ordered.empty()) {
    out += " No open tickets.";
  } else if (ordered.size() == 1) {
    out += " 1 open ticket: " + ordered.front().key + ".";
  } else {
    out += " " + std::to_string(ordered.size()) + " open tickets; start with " + ordered.front().key + ".";
  }
  return out;
}

std::string calendarNames(const std::vector<std::string>& names) {
  auto quoted = [](const std::string& name) { return "\u201C" + (name.empty() ? std::string("Calendar") : shortTitle(name)) + "\u201D";
  };
  // Past three, the sentence would outgrow the strip's line.
  const size_t named = names.size() > 3 ? 2 : names.size();
  std::string out;
  for (size_t i = 0; i < named; ++i) {
    // " and " joins the last two only when every name is listed. Three names give “A”, “B” and
    // “C”; with four, the comma stays and the line after the loop ends it: “A”, “B” and 2 more.
    if (i > 0) out += i + 1 == named && named == names.size() ? " and " : ", ";
    out += quoted(names[i]);
  }
  if (named < names.size()) out += " and " + std::to_string(names.size() - named) + " more";
  return out;
}

std::string dayKey(Instant date, const Format& format) {
  auto calendar = calendarAt(date, format);
  int year = 0, month = 0, day = 0;
  if (calendar) {
    UErrorCode status = U_ZERO_ERROR;
    year = calendar->get(UCAL_EXTENDED_YEAR, status);
    month = calendar->get(UCAL_MONTH, status) + 1;
    day = calendar->get(UCAL_DATE, status);
    // A partly read date must not look like a real day, so a failure gives "0000-00-00", as does a
    // missing calendar.
    if (U_FAILURE(status)) year = month = day = 0;
  }
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", year, month, day);
  return buffer;
}

// Any other day counts, not just a later one, so a move to a zone where it is still yesterday can
// bring a second brief. The caller has to save today's key once the brief is given, or this stays
// true all day.
bool shouldBrief(Instant now, const std::string& lastDay, const Format& format) {
  return hour(now, format) >= 5 && dayKey(now, format) != lastDay;
}

}  // namespace tovik::Agenda
