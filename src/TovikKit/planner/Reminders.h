#pragma once
// Memory reminders: kept items whose reminder date lies ahead become notifications of the
// desktop, kept in step with what the memory holds. `plan` is pure; `apply` brings a
// notification center in line with a plan. Requests this code owns carry identifiers that
// begin with "tovik-remind-"; others are never touched.

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "MemoryKit/MemoryItem.h"
#include "TovikKit/planner/Agenda.h"

namespace tovik {

// Where planned notifications wait to be shown (ScheduledReminders on this desktop).
class ReminderCenter {
 public:
  struct Request {
    std::string id;
    std::string title;
    std::string body;
    Instant fireAt;  // the start of the reminder's minute
    bool operator==(const Request&) const = default;
  };
  virtual ~ReminderCenter() = default;
  // Identifiers of the requests still waiting, in the center's order.
  virtual std::vector<std::string> pendingIdentifiers() = 0;
  virtual void removePending(const std::vector<std::string>& identifiers) = 0;
  // Adds a request, replacing a waiting one with the same identifier. The error is a sentence
  // for the user.
  [[nodiscard]] virtual std::expected<void, std::string> add(const Request& request) = 0;
  // Shows what has come due, for centers that fire by themselves nothing; answers the
  // requests that could not be shown.
  [[nodiscard]] virtual std::vector<std::pair<Request, std::string>> tick() { return {}; }
  // Those missed since the last run were looked for: the run may now be noted as caught up.
  virtual void caughtUp() {}

  // The sentence for a reminder that was shown but whose showing could not be noted (`why`:
  // the write's error, full and read-only disks named), so it may be shown again. It is no
  // failure to set the reminder and is never said as one.
  static std::string shownButNotNoted(const std::string& title, std::error_code why);
  static bool isShownButNotNoted(std::string_view sentence);
};

namespace Reminders {

inline constexpr std::string_view prefix = "tovik-remind-";

struct Planned {
  std::string id;  // prefix + the item's id
  Instant at;      // the item's reminder date
  std::string title;
  std::string body;
  bool operator==(const Planned&) const = default;
};

// The items whose reminder is later than `now`, earliest first (ties keep their order), at
// most `limit` of them.
[[nodiscard]] std::vector<Planned> plan(const std::vector<MemoryItem>& items, Instant now, size_t limit);
// The items whose reminder fell in (since, now], latest first, at most `limit` of them: those
// missed while the app was not running.
[[nodiscard]] std::vector<Planned> missed(const std::vector<MemoryItem>& items, Instant since, Instant now,
                                          size_t limit);
// The notification title of an item; a private item shows only its name.
[[nodiscard]] std::string title(const MemoryItem& item);
// Removes waiting reminders that are not in the plan (unless `removeStale` is false), then
// adds every planned one (each fires at the start of its minute). Answers the planned
// reminders that could not be added, with the center's sentence for each.
[[nodiscard]] std::vector<std::pair<Planned, std::string>> apply(const std::vector<Planned>& plan,
                                                                 ReminderCenter& center, bool removeStale = true);

}  // namespace Reminders
}  // namespace tovik
