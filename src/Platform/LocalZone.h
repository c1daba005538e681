#pragma once
// The zone the C library's local time follows, told without ICU: its zone data and calendar
// cost a launch about two megabytes of memory for what TZ or the /etc/localtime link already
// say. Only a plainly named zone is told here (a name the system's zone folder holds, as TZ or
// as the link's target names it); a POSIX rule in TZ, a copied /etc/localtime or a
// leap-second zone gives none, and the caller asks ICU. Thread-safe.

#include <chrono>
#include <optional>
#include <string>

namespace tovik::platform {

// The IANA name of the local zone when it is plainly named; none otherwise. Looked up afresh
// at each call (a few system calls), so a changed TZ or /etc/localtime is seen at once.
[[nodiscard]] std::optional<std::string> plainLocalZone();

// The calendar date of `moment` in the C library's local zone; none when it cannot say.
[[nodiscard]] std::optional<std::chrono::year_month_day> localDate(std::chrono::system_clock::time_point moment);

}  // namespace tovik::platform
