#pragma once
// DueDates: finds the date that matters in a kept text (a passport's expiry, a renewal, a
// payment deadline, the end of a warranty) and when to remind the user of it: three days
// before a payment, six months before an identity paper runs out or must be renewed, 30 days
// before anything else, always at 09:00 local time and never in the past.
//
// Dates are read by an English date finder; days and reminders are counted in the Gregorian
// calendar of the given time zone. Pure and thread-safe.

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tovik {

struct DueDate {
  enum class Kind { expires, renews, due, ends };

  std::chrono::system_clock::time_point date;      // the due day at its start (midnight, local)
  Kind kind = Kind::ends;                          // what happens on that day
  std::chrono::system_clock::time_point remindAt;  // when to remind the user

  // "expires", "renews", "due", "ends".
  static std::string_view kindText(Kind kind);

  bool operator==(const DueDate&) const = default;
};

class DueDates {
 public:
  // Labels of papers that take long to replace: "Passport", "Identity document", "Visa",
  // "Driving licence".
  static const std::set<std::string>& slowLabels();

  // The earliest day after `now` named on a line that speaks of expiry, renewal, payment or
  // an end, searching `texts` in order (of equal days, the first found), with its reminder.
  // `label` is the item's label (for a private document, its kind's name). `timeZone` is an
  // IANA zone id ("Europe/Berlin"); empty means the system's zone, and an unknown id reads as
  // UTC. None when no such date is found.
  static std::optional<DueDate> find(const std::vector<std::string>& texts, const std::optional<std::string>& label,
                                     std::chrono::system_clock::time_point now, std::string_view timeZone = {});
};

}  // namespace tovik
