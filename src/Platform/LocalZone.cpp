#include "Platform/LocalZone.h"

#include <cstdlib>
#include <ctime>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

namespace tovik::platform {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A name ICU would take as a zone id too: letters, '_', '-', '+' and '/', ending in at most
// two digits, or one of the four US rules named with digits.
bool plainName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.back() == '/' || name.find("..") != std::string_view::npos) {
    return false;
  }
  for (const std::string_view rule : {"EST5EDT", "CST6CDT", "MST7MDT", "PST8PDT"}) {
    if (name == rule) return true;
  }
  size_t at = 0;
  while (at < name.size() && !isDigit(name[at])) {
    const char c = name[at];
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-' || c == '+' || c == '/';
    if (!allowed) return false;
    ++at;
  }
  const size_t digits = name.size() - at;
  if (digits > 2) return false;
  for (; at < name.size(); ++at) {
    if (!isDigit(name[at])) return false;
  }
  return true;
}

// Where the C library reads a named zone from.
std::string zoneFolder() {
  const char* folder = std::getenv("TZDIR");
  return folder && *folder ? folder : "/usr/share/zoneinfo";
}

bool regularFile(const std::string& path) {
  struct stat s {};
  return ::stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode);
}

// "posix/Europe/Paris" keeps the rules of "Europe/Paris"; "right/..." counts leap seconds,
// which ICU does not, so it is left to ICU.
std::optional<std::string> named(std::string_view name) {
  if (name.starts_with("posix/")) name.remove_prefix(6);
  if (name.starts_with("right/") || !plainName(name)) return std::nullopt;
  return std::string(name);
}

}  // namespace

std::optional<std::string> plainLocalZone() {
  if (const char* tz = std::getenv("TZ")) {
    std::string_view value = tz;
    if (value.starts_with(':')) value.remove_prefix(1);
    auto name = named(value);
    if (!name || !regularFile(zoneFolder() + "/" + *name)) return std::nullopt;
    return name;
  }
  char target[4096];
  const ssize_t length = ::readlink("/etc/localtime", target, sizeof target - 1);
  if (length <= 0) return std::nullopt;
  const std::string_view link(target, static_cast<size_t>(length));
  constexpr std::string_view kTail = "/zoneinfo/";
  const size_t tail = link.find(kTail);
  if (tail == std::string_view::npos) return std::nullopt;
  auto name = named(link.substr(tail + kTail.size()));
  if (!name || !regularFile("/etc/localtime")) return std::nullopt;
  return name;
}

std::optional<std::chrono::year_month_day> localDate(std::chrono::system_clock::time_point moment) {
  // localtime_r alone keeps the zone it first read; tzset looks at TZ and /etc/localtime again.
  ::tzset();
  const std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(moment));
  std::tm local{};
  if (!::localtime_r(&seconds, &local)) return std::nullopt;
  return std::chrono::year_month_day{std::chrono::year(local.tm_year + 1900),
                                     std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
                                     std::chrono::day(static_cast<unsigned>(local.tm_mday))};
}

}  // namespace tovik::platform
