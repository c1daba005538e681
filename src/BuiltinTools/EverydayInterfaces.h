#pragma once
// Contracts of the everyday tools' services (calendar, reminders, web search, web pages,
// the screen) and the records that cross them. Implementations must be safe to call from
// several threads at once; calls block and return promptly once `stop` is requested.
// The live calendar, reminder and screen services fail with the sentences of
// PermissionMessages when access is missing.

#include <chrono>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "BuiltinTools/ToolError.h"

namespace tovik {

using Instant = std::chrono::system_clock::time_point;

// One event read from the user's calendar.
struct CalendarEvent {
  std::string title;
  Instant start;
  Instant end;
  bool isAllDay = false;
  std::string calendar;  // name of the calendar that holds it
  bool operator==(const CalendarEvent&) const = default;
};

// An event to be added; no calendar means the user's default one.
struct NewEvent {
  std::string title;
  Instant start;
  Instant end;
  bool isAllDay = false;
  std::optional<std::string> calendar;
  bool operator==(const NewEvent&) const = default;
};

// One reminder; `id` identifies it to ReminderStore::complete.
struct ReminderItem {
  std::string id;
  std::string title;
  std::optional<Instant> due;
  std::string list;
  bool isCompleted = false;
  bool operator==(const ReminderItem&) const = default;
};

// One web search result, all plain text.
struct SearchResult {
  std::string title;
  std::string url;
  std::string snippet;
  bool operator==(const SearchResult&) const = default;
};

class CalendarStore {
 public:
  virtual ~CalendarStore() = default;
  // Events of all the user's calendars in [from, to), in any order.
  [[nodiscard]] virtual std::expected<std::vector<CalendarEvent>, ToolError> events(Instant from, Instant to,
                                                                                    std::stop_token stop) = 0;
  // Names of the calendars that can receive new events.
  [[nodiscard]] virtual std::expected<std::vector<std::string>, ToolError> calendarNames(std::stop_token stop) = 0;
  // Saves the event; returns the name of the calendar that received it.
  [[nodiscard]] virtual std::expected<std::string, ToolError> add(const NewEvent& event, std::stop_token stop) = 0;
};

class ReminderStore {
 public:
  virtual ~ReminderStore() = default;
  // Reminders of all lists, only the open ones unless `includeCompleted`, in any order.
  [[nodiscard]] virtual std::expected<std::vector<ReminderItem>, ToolError> reminders(bool includeCompleted,
                                                                                      std::stop_token stop) = 0;
  // Names of the lists that can receive new reminders.
  [[nodiscard]] virtual std::expected<std::vector<std::string>, ToolError> listNames(std::stop_token stop) = 0;
  // Saves a reminder (no due date when `due` is none; `dueIsAllDay` means a day without a
  // time; no list means the default one). Returns the name of the list that received it.
  [[nodiscard]] virtual std::expected<std::string, ToolError> add(const std::string& title, std::optional<Instant> due,
                                                                  bool dueIsAllDay,
                                                                  const std::optional<std::string>& list,
                                                                  std::stop_token stop) = 0;
  // Marks the reminder with that identifier as done.
  [[nodiscard]] virtual std::expected<void, ToolError> complete(const std::string& id, std::stop_token stop) = 0;
};

class WebSearching {
 public:
  virtual ~WebSearching() = default;
  // At most `limit` results for the query, in the engine's order.
  [[nodiscard]] virtual std::expected<std::vector<SearchResult>, ToolError> search(const std::string& query, int limit,
                                                                                   std::stop_token stop) = 0;
};

class WebPageFetching {
 public:
  virtual ~WebPageFetching() = default;
  // The readable plain text of one public web page.
  [[nodiscard]] virtual std::expected<std::string, ToolError> text(const std::string& url, std::stop_token stop) = 0;
};

class ScreenReading {
 public:
  virtual ~ScreenReading() = default;
  // The text visible in the frontmost window of another application, line by line.
  [[nodiscard]] virtual std::expected<std::string, ToolError> frontWindowText(std::stop_token stop) = 0;
};

}  // namespace tovik
