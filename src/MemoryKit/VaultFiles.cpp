/*
 * Wraps the POSIX file calls the vault needs: making private folders, writing files whole or not
 * at all, and reading entries with a size limit. writeBytes() and writeSealed() replace a target,
 * and only while the memory's root folder exists; createNew() instead leaves an existing entry
 * alone. Lookups such as sizeOf() and entryNames() report failure as a plain empty value.
 */
#include "VaultFiles.h"

#include <cerrno>
#include <cstdio>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AssistantCore/AtomicFile.h"
#include "AssistantCore/WriteFaults.h"
#include "MemoryKit/MemoryCipher.h"

namespace tovik::vault {

bool isIdentifier(std::string_view id) {
  // Neither a slash nor a dot is admitted, so an id used as a file name stays one path component
  // and cannot be "..". A length of 64 passes, 65 does not.
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool makeFolders(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return true;
  std::filesystem::path parent = folder.parent_path();
  // Works upwards until a folder exists, then creates downwards as the calls return. The
  // comparison with `folder` ends the climb at "/", which is its own parent.
  if (!parent.empty() && parent != folder && !makeFolders(parent)) return false;
  if (::mkdir(folder.c_str(), 0700) == 0) return true;
  // Another process may have made the entry since the check above; that is fine as long as it is a
  // folder.
  return errno == EEXIST && std::filesystem::is_directory(folder, ec);
}

namespace {
// The folders of `folder` below `root`, which must still be there: a stub in place of a memory
// moved away would stand where the user has to put it back.
bool makeFoldersBelow(const std::filesystem::path& root, const std::filesystem::path& folder) {
  std::error_code ec;
  return std::filesystem::is_directory(root, ec) && makeFolders(folder);
}
}  // namespace

std::expected<void, MemoryError> writeBytes(std::string_view bytes, const std::filesystem::path& target,
                                            const std::filesystem::path& root) {
  if (!makeFoldersBelow(root, target.parent_path())) return std::unexpected(MemoryError::notSaved());
  // `createParents` stays off so that a root that vanishes after the check is not made again by
  // the write.
  if (!writeFileAtomically(target, bytes, {.mode = 0600, .createParents = false, .removeStaleTemporaries = true}))
    return std::unexpected(MemoryError::notSaved());
  return {};
}

std::expected<void, MemoryError> writeSealed(std::string_view data, const std::filesystem::path& target,
                                             std::string_view label, const MemoryKey& key,
                                             const std::filesystem::path& root) {
  if (!makeFoldersBelow(root, target.parent_path())) return std::unexpected(MemoryError::notSaved());
  // Sealing comes before the target is touched, so a failure here leaves the old file as it was.
  auto sealed = MemoryCipher::seal(data, key, label);
  if (!sealed) return std::unexpected(sealed.error());
  if (!writeFileAtomically(target, *sealed, {.mode = 0600, .createParents = false, .removeStaleTemporaries = true}))
    return std::unexpected(MemoryError::notSaved());
  return {};
}

namespace {
// Must be called straight after the failing call, before another one changes errno.
std::error_code lastError() { return {errno, std::generic_category()}; }
}  // namespace

std::expected<bool, std::error_code> createNew(std::string_view bytes, const std::filesystem::path& target) {
  if (auto refused = WriteFaults::refused(target)) return std::unexpected(*refused);
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  // The temporary file lies in the target's own folder because a rename cannot cross file systems.
  std::string hidden(kTemporaryPrefix);
  hidden += target.filename().string();
  hidden += ".XXXXXX";
  std::string tmp = (dir / hidden).string();
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return std::unexpected(lastError());
  // Takes the error as an argument, so it is captured before unlink can overwrite errno.
  auto fail = [&](std::error_code ec) -> std::expected<bool, std::error_code> {
    ::unlink(tmp.c_str());
    return std::unexpected(ec);
  };
  const char* p = bytes.data();
  size_t left = bytes.size();
  bool ok = ::fchmod(fd, 0600) == 0;
  while (ok && left > 0) {
    // A write may take only part of the bytes: if 4 of 10 are written, the next round starts at
    // the fifth with 6 left.
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // The bytes must reach the disk before the file gets its final name; otherwise a crash could
  // leave that name on an incomplete file.
  ok = ok && ::fsync(fd) == 0;
  // Saved now because close() may change errno. An error from close() itself counts only if
  // everything before it succeeded.
  auto writeError = lastError();
  if (::close(fd) != 0 && ok) return fail(lastError());
  if (!ok) return fail(writeError);

  // Move into place without ever replacing an entry that appeared in the meantime.
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) {
    ::unlink(tmp.c_str());
    return false;
  }
  // These three codes mean that the flag or the call is unsupported; any other failure is final.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return fail(lastError());
  // The file system lacks the no-replace rename: a hard link fails on an existing entry too.
  if (::link(tmp.c_str(), target.c_str()) == 0) {
    ::unlink(tmp.c_str());
    return true;
  }
  if (errno == EEXIST) {
    ::unlink(tmp.c_str());
    return false;
  }
  return fail(lastError());
}

std::expected<std::string, std::error_code> readObject(const std::filesystem::path& path) {
  // Without O_NONBLOCK, opening a pipe would wait for a writer. The type is then checked on the
  // open descriptor, so it belongs to the very file that is read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(lastError());
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::error_code(EINVAL, std::generic_category()));
  }
  const auto tooLarge = [&] {
    ::close(fd);
    return std::unexpected(std::error_code(EFBIG, std::generic_category()));
  };
  if (static_cast<uintmax_t>(st.st_size) > kMaxObjectBytes) return tooLarge();
  std::string bytes;
  bytes.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto ec = lastError();
      ::close(fd);
      return std::unexpected(ec);
    }
    if (n == 0) break;
    // Checked before appending, so `bytes` never exceeds the limit even if the file grows after
    // fstat. Exactly kMaxObjectBytes is still accepted.
    if (bytes.size() + static_cast<size_t>(n) > kMaxObjectBytes) return tooLarge();
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

std::optional<MemoryDate> modificationDate(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Anything below a microsecond is cut off: 1,999 ns counts as 1 µs.
  auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return MemoryDate(std::chrono::duration_cast<std::chrono::microseconds>(since));
}

uint64_t sizeOf(const std::filesystem::path& path) {
  struct stat st {};
  // A missing file and an empty one both give 0, so the result does not prove that the file
  // exists.
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

void removeQuietly(const std::filesystem::path& path) { ::unlink(path.c_str()); }

std::vector<std::string> entryNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  // The names come in the order the file system gives them, which is not sorted.
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

}  // namespace tovik::vault
