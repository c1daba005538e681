#pragma once
// The system's time zone as it stands now: `TZ` when set, else the zone /etc/localtime names;
// ICU is asked only when neither names one plainly (LocalZone.h).
// Asked once a second by the day planner, so the zone is looked up again only when `TZ` or
// /etc/localtime (the link or the file it names) changed since the last answer. Thread-safe.

#include <mutex>
#include <string>

namespace tovik::platform {

class SystemZone {
 public:
  // An IANA name; "UTC" when none can be found.
  [[nodiscard]] std::string current();

 private:
  std::mutex m_mutex;
  // Guarded by m_mutex: what the last answer was read from, and the answer.
  std::string m_seen;
  std::string m_zone;
};

}  // namespace tovik::platform
