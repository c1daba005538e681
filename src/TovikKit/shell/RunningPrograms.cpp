#include "TovikKit/shell/RunningPrograms.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <system_error>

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
    std::ifstream comm(it->path() / "comm");
    std::string name;
    if (std::getline(comm, name) && std::ranges::find(names, std::string_view(name)) != names.end()) return true;
  }
  return false;
}

bool formerProductRuns() { return userRuns({"Crestwarden", "crestwarden"}, ::getuid()); }

}  // namespace tovik
