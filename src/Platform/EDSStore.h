#pragma once
// The desktop's calendars and task lists through Evolution Data Server (EDS), the store
// GNOME Calendar, Evolution and others share. Events and tasks are read and written over
// the session bus with blocking calls, each bounded by a time limit and ended early when
// the caller's stop token is requested. Thread-safe: one object may serve many threads;
// its one lock guards only the lazily made connection to the source registry.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "Platform/PlatformError.h"

namespace tovik::platform {

// A calendar date without a time of day.
struct CivilDate {
  int year = 0;
  int month = 0;
  int day = 0;
  bool operator==(const CivilDate&) const = default;
};

// One occurrence of an event. Timed events carry instants (seconds since 1970); all-day
// events carry their first day and the day after their last (the end is exclusive).
struct EDSEvent {
  std::string title;     // "" when the event has none
  std::string calendar;  // the calendar's display name
  bool allDay = false;
  int64_t start = 0;
  int64_t end = 0;
  CivilDate startDate;
  CivilDate endDate;
  std::string uid;       // the event's UID; "" when the store gives none
  std::string location;  // "" when none
  std::string notes;     // the description; "" when none
  std::string url;       // "" when none
  bool cancelled = false;
  bool declinedByMe = false;  // the calendar's own address is the first attendee marked as us, and it declined
};

// What a read of the calendars gave: the occurrences, and the calendars passed over.
struct EDSEvents {
  std::vector<EDSEvent> events;
  // Display names of the enabled calendars that could not be read, in the registry's order.
  std::vector<std::string> unread;
};

struct EDSTask {
  std::string uid;
  std::string title;  // "" when the task has none
  std::string list;   // the task list's display name
  bool completed = false;
  std::optional<int64_t> due;      // a due time
  std::optional<CivilDate> dueDate;  // a due day without a time
};

// A time to write: an instant, or a day without a time.
struct EDSTime {
  std::optional<int64_t> instant;
  std::optional<CivilDate> date;
};

class EDSStore {
 public:
  struct Options {
    // The zone in which floating times are read (an IANA name); unknown names read as UTC.
    std::string timeZone = "UTC";
    // The longest any one call may take.
    std::chrono::milliseconds callLimit{std::chrono::seconds(20)};
    // File names of the calendar library, tried in order. It is opened at the first call,
    // not when the store is made; when none loads, every call fails as unavailable.
    std::vector<std::string> library{"libecal-2.0.so.2"};
    // When set, asked at each call for the zone to use instead of `timeZone`, so that floating
    // times follow a change of the system's zone.
    std::function<std::string()> zone;
  };

  explicit EDSStore(Options options);
  ~EDSStore();
  EDSStore(const EDSStore&) = delete;
  EDSStore& operator=(const EDSStore&) = delete;

  // Every error below may also be: unavailable (no session bus, or no EDS calendar or task
  // list at all), cannotLoad (the store is there but the calendar library would not load; the
  // message is the loader's, naming the library), timedOut, cancelled.

  // Occurrences in [from, to) from every enabled calendar, read-only ones included, repeating
  // events expanded. Calendars that can't be read are passed over and named in `unread`;
  // failed when none of the enabled ones could be read (the calendar service gone from the bus).
  [[nodiscard]] std::expected<EDSEvents, PlatformError> events(int64_t from, int64_t to, std::stop_token stop);
  // Display names of the enabled calendars that accept new events, in the registry's order.
  // Failed when none of the enabled ones could be opened.
  [[nodiscard]] std::expected<std::vector<std::string>, PlatformError> calendarNames(std::stop_token stop);
  // Adds an event to the first writable calendar of exactly that name, else the default
  // calendar; returns the name of the calendar used. Errors: notFound (no calendar to add
  // to), failed (the save failed).
  [[nodiscard]] std::expected<std::string, PlatformError> addEvent(const std::string& title, const EDSTime& start,
                                                                   const EDSTime& end,
                                                                   const std::optional<std::string>& calendar,
                                                                   std::stop_token stop);

  // Tasks of every enabled task list; only open ones unless `includeCompleted`. Failed when
  // none of the enabled lists could be read.
  [[nodiscard]] std::expected<std::vector<EDSTask>, PlatformError> tasks(bool includeCompleted, std::stop_token stop);
  [[nodiscard]] std::expected<std::vector<std::string>, PlatformError> taskListNames(std::stop_token stop);
  // Adds a task (with a display alarm at a due instant); returns the list's name. Errors:
  // notFound (no list to add to), failed.
  [[nodiscard]] std::expected<std::string, PlatformError> addTask(const std::string& title,
                                                                  const std::optional<EDSTime>& due,
                                                                  const std::optional<std::string>& list,
                                                                  std::stop_token stop);
  // Marks the task with that uid as completed. Errors: notFound, failed.
  [[nodiscard]] std::expected<void, PlatformError> completeTask(const std::string& uid, std::stop_token stop);

  // Whether the desktop had no calendar store when this program started but has one now: the
  // calendar's libraries are opened only at start, so it is used after a restart. Asks the
  // session bus: never on the main thread.
  [[nodiscard]] static bool cameAfterStart();
  // The loader's words when the desktop has a calendar store but `library` would not load;
  // none when it loads or there is no store. Loads it at the first call: never on the main thread.
  [[nodiscard]] static std::optional<std::string> libraryFailure(const std::vector<std::string>& library);
  // The same for the default library.
  [[nodiscard]] static std::optional<std::string> libraryFailure();

 private:
  struct Registry;
  struct Shared;
  std::string zoneNow() const;
  // Waits for the registry at most the call limit, and not past the stop.
  [[nodiscard]] std::expected<std::shared_ptr<Registry>, PlatformError> registry(std::stop_token stop);

  const Options m_options;
  const std::shared_ptr<Shared> m_shared;
};

}  // namespace tovik::platform
