#include "AtomicFile.h"
#include "WriteFaults.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovik {

namespace {
std::error_code lastError() { return {errno, std::generic_category()}; }

bool writeAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}
// Creates the missing folders of `dir` with mode 0700 (create_directories would give
// 0777 less the umask, readable by others).
std::expected<void, std::error_code> makeParents(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  std::vector<std::filesystem::path> missing;
  for (auto p = dir; !p.empty() && !std::filesystem::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(lastError());
  }
  if (!std::filesystem::is_directory(dir, ec)) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  return {};
}

// kTemporaryPrefix, a name, then ".XXXXXX" as mkstemp fills it in. A user's own dot-file
// (".bashrc.backup") never bears our prefix.
bool isOurTemporaryName(std::string_view name) {
  if (name.size() < kTemporaryPrefix.size() + 8 || !name.starts_with(kTemporaryPrefix) || name[name.size() - 7] != '.')
    return false;
  for (char c : name.substr(name.size() - 6)) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!allowed) return false;
  }
  return true;
}

// Removes temporary files that interrupted writes left in `dir`: ours by name, untouched for
// kStaleTemporaryAge and not locked by a write still running. Each folder is looked at no more
// often than that age, so frequent writes stay cheap.
void sweepStaleTemporaries(const std::filesystem::path& dir) {
  static std::mutex mutex;
  // Never destroyed: a write on a thread nothing waits for may come while the program quits.
  static auto& swept = *new std::map<std::string, std::chrono::steady_clock::time_point>;  // guarded by mutex
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mutex);
    auto [it, added] = swept.try_emplace(dir.string(), now);
    if (!added) {
      if (now - it->second < kStaleTemporaryAge) return;
      it->second = now;
    }
  }
  const auto oldest = std::chrono::system_clock::now() - kStaleTemporaryAge;
  std::error_code ec;
  const std::filesystem::directory_iterator end;
  for (std::filesystem::directory_iterator it(dir, ec); !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!isOurTemporaryName(name)) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) > oldest) continue;
    int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(it->path().c_str());
    ::close(fd);
  }
}

std::mutex& faultLock() {
  static std::mutex lock;
  return lock;
}
// Never destroyed: a write on a thread nothing waits for may come while the program quits.
WriteFaults::Fault& fault() {
  static auto& held = *new WriteFaults::Fault;  // guarded by faultLock
  return held;
}

}  // namespace

void WriteFaults::set(Fault fault) {
  std::lock_guard lock(faultLock());
  tovik::fault() = std::move(fault);
}

std::optional<std::error_code> WriteFaults::refused(const std::filesystem::path& target) {
  std::lock_guard lock(faultLock());
  return fault() ? fault()(target) : std::nullopt;
}

std::expected<void, std::error_code> writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                                         const AtomicWriteOptions& options) {
  if (auto refused = WriteFaults::refused(path)) return std::unexpected(*refused);
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  if (options.createParents) {
    if (auto made = makeParents(dir); !made) return made;
  }
  std::string name(kTemporaryPrefix);
  name += path.filename().string();
  name += ".XXXXXX";
  std::string tmpl = (dir / name).string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return std::unexpected(lastError());
  // Held until the file is renamed or removed: a sweep never takes a file still being written.
  ::flock(fd, LOCK_EX | LOCK_NB);
  auto fail = [&](std::error_code ec) -> std::expected<void, std::error_code> {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return std::unexpected(ec);
  };
  if (::fchmod(fd, options.mode) != 0) return fail(lastError());
  if (!writeAll(fd, bytes)) return fail(lastError());
  if (::fsync(fd) != 0) return fail(lastError());
  if (::close(fd) != 0) {
    auto ec = lastError();
    ::unlink(tmpl.c_str());
    return std::unexpected(ec);
  }
  if (::rename(tmpl.c_str(), path.c_str()) != 0) {
    auto ec = lastError();
    ::unlink(tmpl.c_str());
    return std::unexpected(ec);
  }
  if (options.removeStaleTemporaries) sweepStaleTemporaries(dir);
  // Make the rename itself durable.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

std::expected<std::string, std::error_code> readFile(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(lastError());
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::error_code(EISDIR, std::generic_category()));
  }
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto ec = lastError();
      ::close(fd);
      return std::unexpected(ec);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

std::expected<std::string, std::error_code> readRegularFile(const std::filesystem::path& path, uintmax_t limit) {
  const auto failure = [](int code) { return std::unexpected(std::error_code(code, std::generic_category())); };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(lastError());
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(lastError());
  if (S_ISDIR(st.st_mode)) return failure(EISDIR);
  if (!S_ISREG(st.st_mode)) return failure(EINVAL);
  if (static_cast<uintmax_t>(st.st_size) > limit) return failure(EFBIG);
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(lastError());
    if (n == 0) return out;
    // It may grow while it is read.
    if (out.size() + static_cast<size_t>(n) > limit) return failure(EFBIG);
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace tovik
