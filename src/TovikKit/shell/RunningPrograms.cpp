#include "TovikKit/shell/RunningPrograms.h"

#include <algorithm>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovik {

namespace fs = std::filesystem;

bool userRuns(std::initializer_list<std::string_view> names, unsigned uid, const fs::path& proc) {
  std::error_code error;
  for (fs::directory_iterator it(proc, error), end; !error && it != end; it.increment(error)) {
    const std::string pid = it->path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process's folder belongs to its owner.
    struct stat info{};
    if (::stat(it->path().c_str(), &info) != 0 || info.st_uid != uid) continue;
    // A name of at most 15 bytes and a line end: read without a stream's buffer, as this runs
    // for every process of the user before the tray icon shows.
    const int fd = ::open((it->path() / "comm").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char bytes[64];
    const ssize_t got = ::read(fd, bytes, sizeof bytes);
    ::close(fd);
    if (got <= 0) continue;
    std::string_view name(bytes, static_cast<size_t>(got));
    name = name.substr(0, name.find('\n'));
    if (std::ranges::find(names, name) != names.end()) return true;
  }
  return false;
}

bool formerProductRuns() { return userRuns({"Crestwarden", "crestwarden"}, ::getuid()); }

}  // namespace tovik
