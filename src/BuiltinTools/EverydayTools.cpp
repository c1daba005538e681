// The everyday tools of the built-in provider: calendar, reminders, web and screen.
#include <algorithm>

#include "AssistantCore/Text.h"
#include "BuiltinTools/BuiltinToolProvider.h"
#include "BuiltinTools/DateArguments.h"
#include "BuiltinTools/PermissionMessages.h"
#include "BuiltinTools/ToolArguments.h"
#include "BuiltinTools/WebHosts.h"

namespace tovik {
namespace {

// Caps the lines that one calendar or reminder listing returns; listed() reports what lies beyond
// it as a count.
constexpr size_t kListLimit = 50;
// Added to a date without a time to make that whole day count, since an event range ends just
// before its end instant.
constexpr auto kDay = std::chrono::seconds(86400);

// A date argument: none when not given; an error when given but not a readable string.
std::expected<std::optional<DateArguments::Parsed>, ToolError> dateArgument(const ToolCall& call, const std::string& key,
                                                                            const std::string& zone) {
  // The result has three outcomes that callers must tell apart: an error ends the call, an empty
  // optional lets the tool apply its own default, and a value carries the instant plus whether a
  // time was given. A non-string value and an unparsable string give the same message, which names
  // the key.
  const JSONValue* value = ToolArguments::given(call, key);
  if (!value) return std::optional<DateArguments::Parsed>();
  if (!value->isString()) return std::unexpected(DateArguments::formatError(key));
  auto parsed = DateArguments::parse(*value->stringValue(), zone);
  if (!parsed) return std::unexpected(DateArguments::formatError(key));
  return std::optional<DateArguments::Parsed>(*parsed);
}

std::string eventLine(const CalendarEvent& e, const std::string& zone) {
  // An all-day event shows only its start day, so the end instant, which calendar_add sets past
  // the last day, never reaches the reader.
  std::string when = e.isAllDay ? DateArguments::day(e.start, zone) + " all day"
                                : DateArguments::stamp(e.start, zone) + " to " + DateArguments::stamp(e.end, zone);
  return when + "  " + e.title + "  [" + e.calendar + "]";
}

std::string reminderLine(const ReminderItem& r, const std::string& zone) {
  // The id leads the line because reminder_complete accepts it, and it is the only way to pick
  // between reminders that share a title.
  std::string line = r.id + "  " + r.title;
  if (r.due) line += "  due " + DateArguments::stamp(*r.due, zone);
  line += "  [" + r.list + "]";
  if (r.isCompleted) line += "  (completed)";
  return line;
}

// Formats the first kListLimit items in the order given, so callers sort beforehand. With 53
// events the result is 50 lines followed by "[3 more events not shown.]". Callers answer an empty
// list with their own sentence before coming here.
template <typename T, typename Format>
std::string listed(const std::vector<T>& items, Format format, const std::string& noun) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < items.size() && i < kListLimit; ++i) lines.push_back(format(items[i]));
  if (items.size() > kListLimit) {
    lines.push_back("[" + std::to_string(items.size() - kListLimit) + " more " + noun + " not shown.]");
  }
  return text::join(lines, "\n");
}

}  // namespace

// Matches the call's name against one branch after another, each of which returns. Arguments are
// checked before the service call that saves or completes something, so a rejected argument leaves
// the user's data unchanged. Service errors are passed on as they came.
std::expected<std::string, ToolError> BuiltinToolProvider::runEveryday(const ToolCall& call, std::stop_token stop) {
  // Read once, so that one call parses its dates and prints its results in the same zone.
  const std::string zone = timeZone();
  const std::string& name = call.name;

  if (name == "calendar_events") {
    auto fromArg = dateArgument(call, "from", zone);
    if (!fromArg) return std::unexpected(fromArg.error());
    auto toArg = dateArgument(call, "to", zone);
    if (!toArg) return std::unexpected(toArg.error());
    // Without 'from' the range starts at the current moment, so events earlier today can fall
    // outside it. A 'to' without a time includes that day: giving the same date for both yields a
    // 24-hour range, not an empty one. Without 'to' the range is seven days (604800 seconds) from
    // its start, wherever that lies.
    Instant from = *fromArg ? (*fromArg)->date : now();
    Instant to = *toArg ? ((*toArg)->hasTime ? (*toArg)->date : (*toArg)->date + kDay)
                        : from + std::chrono::seconds(604800);
    if (!(to > from)) return std::unexpected(ToolError::invalidArguments("'to' must be after 'from'."));
    auto query = ToolArguments::optionalText(call, "query");
    if (!query) return std::unexpected(query.error());
    auto events = m_services.calendar->events(from, to, stop);
    if (!events) return std::unexpected(events.error());
    std::vector<CalendarEvent> kept;
    // The query is a case-insensitive substring test on titles alone. Both sides are lowercased,
    // and without a query every event is kept.
    std::string needle = *query ? text::lowercased(**query) : std::string();
    for (auto& e : *events) {
      if (!*query || text::lowercased(e.title).find(needle) != std::string::npos) kept.push_back(std::move(e));
    }
    // The store may return events in any order. The stable sort leaves events with equal starts in
    // the order the store gave them.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    if (kept.empty()) return std::string("No events.");
    return listed(kept, [&](const CalendarEvent& e) { return eventLine(e, zone); }, "events");
  }

  if (name == "calendar_add") {
    auto title = ToolArguments::nonEmptyText(call, "title");
    if (!title) return std::unexpected(title.error());
    auto startArg = dateArgument(call, "start", zone);
    if (!startArg) return std::unexpected(startArg.error());
    // dateArgument treats a missing date as valid, so the required 'start' needs this extra check.
    if (!*startArg) return std::unexpected(DateArguments::formatError("start"));
    const auto start = **startArg;
    Instant end;
    bool allDay = false;
    auto endArg = dateArgument(call, "end", zone);
    if (!endArg) return std::unexpected(endArg.error());
    if (*endArg) {
      const auto e = **endArg;
      // Only two dates without times make an all-day event. The last day is included by moving the
      // end one day on: start 3 May and end 5 May store an end at the beginning of 6 May. Equal
      // dates are accepted here and give a one-day event.
      if (!start.hasTime && !e.hasTime) {
        if (e.date < start.date) return std::unexpected(ToolError::invalidArguments("'end' must be after 'start'."));
        allDay = true;
        end = e.date + kDay;
      } else {
        // If either side has a time, the event is a timed one and must have a positive length, so
        // equal instants are refused.
        if (!(e.date > start.date)) return std::unexpected(ToolError::invalidArguments("'end' must be after 'start'."));
        end = e.date;
      }
    } else if (const JSONValue* minutes = ToolArguments::given(call, "duration_minutes")) {
      // Reached only without 'end'; when both are given, 'end' wins and the duration is not looked
      // at. A value that is not a whole number fails with the same message as one outside 1 to
      // 1440, the upper bound being 24 hours. The event stays a timed one even if 'start' had no
      // time.
      auto whole = minutes->intValue();
      if (!whole || *whole < 1 || *whole > 1440) {
        return std::unexpected(ToolError::invalidArguments("'duration_minutes' must be between 1 and 1440."));
      }
      end = start.date + std::chrono::minutes(*whole);
    } else if (start.hasTime) {
      // A start with a time but neither end nor duration gets one hour; a bare date, in the branch
      // below, becomes a single all-day event.
      end = start.date + std::chrono::seconds(3600);
    } else {
      allDay = true;
      end = start.date + kDay;
    }
    auto calendarName = ToolArguments::optionalText(call, "calendar");
    if (!calendarName) return std::unexpected(calendarName.error());
    // The requested name is resolved against the calendars that can receive events before anything
    // is saved. The resolved value may still be empty, which tells the store to use the default
    // calendar.
    auto names = m_services.calendar->calendarNames(stop);
    if (!names) return std::unexpected(names.error());
    auto resolved = ToolArguments::resolveName(*calendarName, *names, "calendar");
    if (!resolved) return std::unexpected(resolved.error());
    auto added = m_services.calendar->add(NewEvent{*title, start.date, end, allDay, *resolved}, stop);
    if (!added) return std::unexpected(added.error());
    std::string dayText = DateArguments::day(start.date, zone);
    if (allDay) return "Added '" + *title + "' on " + dayText + " (all day) to " + *added + ".";
    // The time shown is the last five characters of the stamp, so this sentence depends on the
    // layout DateArguments::stamp produces.
    return "Added '" + *title + "' on " + dayText + " at " + text::suffix(DateArguments::stamp(start.date, zone), 5) +
           " to " + *added + ".";
  }

  if (name == "reminders_list") {
    auto list = ToolArguments::optionalText(call, "list");
    if (!list) return std::unexpected(list.error());
    auto names = m_services.reminders->listNames(stop);
    if (!names) return std::unexpected(names.error());
    auto resolved = ToolArguments::resolveName(*list, *names, "reminder list");
    if (!resolved) return std::unexpected(resolved.error());
    bool includeCompleted = false;
    if (const JSONValue* flag = ToolArguments::given(call, "include_completed")) {
      // Only a real boolean is accepted; a string such as "true" is an error. A missing flag means
      // open reminders only.
      if (!flag->isBool()) {
        return std::unexpected(ToolError::invalidArguments("'include_completed' must be true or false."));
      }
      includeCompleted = *flag->boolValue();
    }
    // The store has no filter by list, so reminders of all lists are fetched and the others
    // dropped below. The comparison is exact, which works because the name was resolved against
    // the store's own list names.
    auto items = m_services.reminders->reminders(includeCompleted, stop);
    if (!items) return std::unexpected(items.error());
    std::vector<ReminderItem> kept;
    for (auto& r : *items) {
      if (!*resolved || r.list == **resolved) kept.push_back(std::move(r));
    }
    std::stable_sort(kept.begin(), kept.end(), [](const ReminderItem& a, const ReminderItem& b) {
      // Reminders with a due date come before those without. Past this line both have one or
      // neither has, so testing a.due alone is enough before reading b.due. Dated ones sort by
      // instant, undated ones by title, and ties keep the store's order.
      if (a.due.has_value() != b.due.has_value()) return a.due.has_value();
      if (a.due) return *a.due < *b.due;
      return a.title < b.title;  // UTF-8 byte order is code point order
    });
    if (kept.empty()) return std::string("No reminders.");
    return listed(kept, [&](const ReminderItem& r) { return reminderLine(r, zone); }, "reminders");
  }

  if (name == "reminder_add") {
    auto title = ToolArguments::nonEmptyText(call, "title");
    if (!title) return std::unexpected(title.error());
    auto due = dateArgument(call, "due", zone);
    if (!due) return std::unexpected(due.error());
    auto list = ToolArguments::optionalText(call, "list");
    if (!list) return std::unexpected(list.error());
    auto names = m_services.reminders->listNames(stop);
    if (!names) return std::unexpected(names.error());
    auto resolved = ToolArguments::resolveName(*list, *names, "reminder list");
    if (!resolved) return std::unexpected(resolved.error());
    std::optional<Instant> dueDate = *due ? std::optional((*due)->date) : std::nullopt;
    // True only when a date was given without a time; with no due date at all it stays false and
    // the store receives an empty date.
    bool dueIsAllDay = *due && !(*due)->hasTime;
    auto added = m_services.reminders->add(*title, dueDate, dueIsAllDay, *resolved, stop);
    if (!added) return std::unexpected(added.error());
    return "Added reminder '" + *title + "'.";
  }

  if (name == "reminder_complete") {
    auto id = ToolArguments::optionalText(call, "id");
    if (!id) return std::unexpected(id.error());
    auto title = ToolArguments::optionalText(call, "title");
    if (!title) return std::unexpected(title.error());
    // Equal presence means both or neither were given, and both cases are refused, so exactly one
    // of the two holds a value from here on.
    if (id->has_value() == title->has_value()) {
      return std::unexpected(ToolError::invalidArguments("Give either 'id' or 'title'."));
    }
    // Asks for open reminders only, so one already completed is reported as not matching.
    auto items = m_services.reminders->reminders(false, stop);
    if (!items) return std::unexpected(items.error());
    const std::string key = *id ? **id : **title;
    // These pointers refer to elements of `items`, which must stay alive and unchanged until the
    // final message has been built.
    std::vector<const ReminderItem*> matches;
    std::string lowerKey = text::lowercased(key);
    for (const auto& r : *items) {
      // An id must match exactly; a title must match as a whole, though in any letter case.
      bool match = *id ? r.id == key : text::lowercased(r.title) == lowerKey;
      if (match) matches.push_back(&r);
    }
    if (matches.empty()) return std::unexpected(ToolError::failed("No open reminder matches '" + key + "'."));
    // An ambiguous title completes nothing, and the message sends the caller to the ids.
    if (matches.size() > 1) {
      return std::unexpected(
          ToolError::failed("Several reminders are titled '" + key + "'. Use the id from reminders_list."));
    }
    auto done = m_services.reminders->complete(matches.front()->id, stop);
    if (!done) return std::unexpected(done.error());
    return "Completed '" + matches.front()->title + "'.";
  }

  if (name == "web_search") {
    auto raw = ToolArguments::text(call, "query");
    if (!raw) return std::unexpected(raw.error());
    std::string query = text::trimWhitespace(*raw);
    if (query.empty()) return std::unexpected(ToolError::invalidArguments("'query' must not be empty."));
    int64_t limit = 5;
    if (const JSONValue* given = ToolArguments::given(call, "limit")) {
      // A fractional or non-numeric limit is an error, while a whole number out of range is pulled
      // to the nearest bound: 0 becomes 1 and 25 becomes 10. The result therefore fits the int
      // that search() takes.
      auto whole = given->intValue();
      if (!whole) return std::unexpected(ToolError::invalidArguments("'limit' must be a whole number."));
      limit = std::clamp<int64_t>(*whole, 1, 10);
    }
    auto results = m_services.search->search(query, static_cast<int>(limit), stop);
    if (!results) return std::unexpected(results.error());
    if (results->empty()) return std::string("No results.");
    std::vector<std::string> entries;
    // Applies the limit again, so a service that returns more results than asked does not lengthen
    // the answer.
    for (size_t i = 0; i < results->size() && i < static_cast<size_t>(limit); ++i) {
      const auto& r = (*results)[i];
      std::string entry = std::to_string(i + 1) + ". " + r.title + "\n   " + r.url;
      if (!r.snippet.empty()) entry += "\n   " + r.snippet;
      entries.push_back(std::move(entry));
    }
    return text::join(entries, "\n");
  }

  if (name == "web_read") {
    auto raw = ToolArguments::text(call, "url");
    if (!raw) return std::unexpected(raw.error());
    std::string url = text::trimWhitespace(*raw);
    // The check runs on the same trimmed string that is fetched, and a URL it rejects is refused
    // before the page service is called.
    if (!WebHosts::isPublic(url)) return std::unexpected(ToolError::refused(ToolMessages::notPublic));
    auto page = m_services.pages->text(url, stop);
    if (!page) return std::unexpected(page.error());
    // Trimming first makes a page of nothing but white space count as empty, and keeps that white
    // space from using up the capped length.
    std::string trimmed = text::trimWhitespace(*page);
    if (trimmed.empty()) return std::string("The page has no readable text.");
    return capped(trimmed);
  }

  if (name == "read_screen") {
    auto screen = m_services.screen->frontWindowText(stop);
    if (!screen) return std::unexpected(screen.error());
    std::string trimmed = text::trimWhitespace(*screen);
    if (trimmed.empty()) return std::string("No text found on screen.");
    return capped(trimmed);
  }

  // A name that no branch above handles goes on to runMore with the call unchanged.
  return runMore(call, stop);
}

}  // namespace tovik
