#include "Platform/SystemZone.h"

#include <cstdlib>
#include <memory>

#include <sys/stat.h>

#include <unicode/timezone.h>

#include "Platform/LocalZone.h"

namespace tovik::platform {
namespace {

std::string stamp(const struct stat& s) {
  return std::to_string(s.st_dev) + ":" + std::to_string(s.st_ino) + ":" + std::to_string(s.st_mtim.tv_sec) + "." +
         std::to_string(s.st_mtim.tv_nsec);
}

// What the zone is read from: cheap to take, different whenever the zone may be.
std::string sources() {
  std::string out;
  if (const char* tz = std::getenv("TZ")) out = std::string("TZ=") + tz;
  out += "|";
  struct stat s {};
  if (::lstat("/etc/localtime", &s) == 0) out += stamp(s);
  out += "|";
  if (::stat("/etc/localtime", &s) == 0) out += stamp(s);
  return out;
}

}  // namespace

std::string SystemZone::current() {
  const std::string seen = sources();
  std::lock_guard lock(m_mutex);
  if (seen == m_seen && !m_zone.empty()) return m_zone;
  std::string name;
  if (auto plain = plainLocalZone()) {
    name = std::move(*plain);
  } else {
    // ICU looks at TZ and /etc/localtime afresh each time it is asked to detect.
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
    icu::UnicodeString id;
    if (zone) zone->getID(id);
    id.toUTF8String(name);
  }
  if (name.empty() || name == "Etc/Unknown") name = "UTC";
  m_seen = seen;
  m_zone = name;
  return m_zone;
}

}  // namespace tovik::platform
