#include "TovikKit/memory/MemoryBackups.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "AssistantCore/Text.h"
#include "AssistantCore/UUID.h"
#include "MemoryKit/MemoryVault.h"
#include "MemoryKit/VaultFiles.h"

namespace tovik {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMaking = ".making-";

int itemCount(const fs::path& folder) {
  std::error_code error;
  int count = 0;
  for (fs::directory_iterator it(folder / "items", error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == ".cwm") ++count;
  }
  return count;
}

// Room a copy leaves free on the disk beyond its own size, so that a copy never fills it.
constexpr std::uintmax_t kSpareSpace = 64ull << 20;

// Whether `made` holds every file of `source` at its size: a copy cut short by a full disk
// or a file that could not be read is not whole.
bool sameTree(const fs::path& source, const fs::path& made) {
  std::error_code error;
  fs::recursive_directory_iterator it(source, error), end;
  for (; !error && it != end; it.increment(error)) {
    std::error_code kind;
    const fs::path there = made / it->path().lexically_relative(source);
    if (it->is_directory(kind)) {
      if (!fs::is_directory(there, kind)) return false;
    } else if (it->is_regular_file(kind)) {
      std::error_code ours, theirs;
      if (!fs::is_regular_file(there, kind)) return false;
      const std::uintmax_t size = it->file_size(ours);
      if (ours || fs::file_size(there, theirs) != size || theirs) return false;
    }
  }
  return !error;
}

// A day key "yyyy-MM-dd"; anything else in the folder is not a copy.
bool isDayKey(const std::string& name) {
  if (name.size() != 10 || name[4] != '-' || name[7] != '-') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (i != 4 && i != 7 && (name[i] < '0' || name[i] > '9')) return false;
  }
  return true;
}

// Whether the file holds an item that opens under the vault's key as the item its name says.
bool opensAsItem(const MemoryVault& vault, const fs::path& file) {
  const auto bytes = vault::readObject(file);
  return bytes && vault.accepts(*bytes, std::string(MemoryVault::itemPrefix) + file.stem().string());
}

}  // namespace

bool MemoryBackups::copy(const fs::path& memoryFolder, const std::string& day) {
  return copy(memoryFolder, day, nullptr);
}

bool MemoryBackups::copy(const MemoryVault& vault, const std::string& day) { return copy(vault.folder(), day, &vault); }

bool MemoryBackups::copy(const fs::path& memoryFolder, const std::string& day, const MemoryVault* vault) {
  std::error_code error;
  if (!isDayKey(day) || fs::exists(m_directory / day, error)) return false;
  if (!fs::is_regular_file(memoryFolder / MemoryVault::cardName, error) || itemCount(memoryFolder) == 0) return false;

  // Any copy left half made, of this day or another, was cut off: no two copies run at once.
  std::vector<fs::path> halfMade;
  for (fs::directory_iterator it(m_directory, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with(kMaking)) halfMade.push_back(it->path());
  }
  for (const fs::path& folder : halfMade) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  error.clear();

  // What goes into the copy, decided before anything is written. A file larger than the vault
  // reads is of no use in a copy and could fill the disk (a sparse file copies out whole); an
  // item that does not open must not take the place of the good one an earlier copy holds.
  struct File {
    fs::path from;
    fs::path to;  // inside the copy
  };
  std::vector<fs::path> folders;
  std::vector<File> files;
  std::uintmax_t size = 0;
  int items = 0;
  const std::vector<Copy> earlier = vault ? copies() : std::vector<Copy>{};
  fs::recursive_directory_iterator it(memoryFolder, error), end;
  for (; !error && it != end; it.increment(error)) {
    std::error_code kind;
    const fs::path inside = it->path().lexically_relative(memoryFolder);
    if (it->is_directory(kind)) {
      folders.push_back(inside);
      continue;
    }
    if (!it->is_regular_file(kind)) continue;
    const std::uintmax_t bytes = it->file_size(kind);
    if (kind) return false;
    const bool item = inside.parent_path() == "items" && inside.extension() == ".cwm";
    std::optional<fs::path> from;
    if (bytes <= vault::kMaxObjectBytes && (!vault || !item || opensAsItem(*vault, it->path()))) from = it->path();
    for (size_t i = 0; !from && item && i < earlier.size(); ++i) {
      const fs::path kept = earlier[i].folder / inside;
      if (fs::is_regular_file(kept, kind) && opensAsItem(*vault, kept)) from = kept;
    }
    if (!from) continue;
    size += fs::file_size(*from, kind);
    if (kind) return false;
    items += item ? 1 : 0;
    files.push_back({*from, inside});
  }
  if (error || items == 0) return false;

  const fs::path making = m_directory / (std::string(kMaking) + day);
  fs::create_directories(m_directory, error);
  if (error) return false;
  // A copy that would fill the disk is not begun: a full disk fails every other write too.
  const std::uintmax_t free = availableSpace ? availableSpace(m_directory) : 0;
  if (free < size + kSpareSpace) return false;
  fs::create_directory(making, error);
  for (size_t i = 0; !error && i < folders.size(); ++i) fs::create_directories(making / folders[i], error);
  for (size_t i = 0; !error && i < files.size(); ++i) fs::copy_file(files[i].from, making / files[i].to, error);
  if (!error) fs::rename(making, m_directory / day, error);
  if (error) {
    std::error_code ignored;
    fs::remove_all(making, ignored);
    return false;
  }

  const std::vector<Copy> all = copies();
  for (size_t i = kept; i < all.size(); ++i) fs::remove_all(all[i].folder, error);
  return true;
}

std::vector<MemoryBackups::Copy> MemoryBackups::copies() const {
  std::vector<Copy> out;
  std::error_code error;
  for (fs::directory_iterator it(m_directory, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::error_code kind;
    if (!isDayKey(name) || !it->is_directory(kind) || !fs::is_regular_file(it->path() / MemoryVault::cardName, kind))
      continue;
    out.push_back({name, it->path(), itemCount(it->path())});
  }
  std::ranges::sort(out, std::ranges::greater{}, &Copy::id);
  return out;
}

MemoryBackups::Swap MemoryBackups::swapFor(const fs::path& target) {
  const auto beside = [&](std::string_view why) {
    return target.parent_path() /
           (target.filename().string() + " (" + std::string(why) + " " + text::lowercased(newUUID()).substr(0, 6) + ")");
  };
  return {beside("restoring"), beside("replaced")};
}

std::expected<void, std::string> MemoryBackups::restore(const Copy& copy, const fs::path& target) {
  return restore(copy, target, swapFor(target));
}

std::expected<void, std::string> MemoryBackups::restore(const Copy& copy, const fs::path& target, const Swap& swap) {
  std::error_code error;
  if (!isDayKey(copy.id) || !fs::is_directory(copy.folder, error)) {
    return std::unexpected(std::string("That copy of the memory is no longer there."));
  }
  // The copy is put together beside the memory and swapped in only when whole, so a full disk
  // or an unreadable file leaves the memory as it was.
  fs::create_directories(target.parent_path(), error);
  if (error) return std::unexpected("The copy could not be restored: " + error.message());
  const fs::path& restoring = swap.restoring;
  const auto fail = [&](std::string text) -> std::expected<void, std::string> {
    std::error_code ignored;
    fs::remove_all(restoring, ignored);
    return std::unexpected(std::move(text));
  };
  fs::copy(copy.folder, restoring, fs::copy_options::recursive, error);
  if (error) return fail("The copy could not be restored: " + error.message());
  if (!sameTree(copy.folder, restoring)) return fail("The copy could not be restored whole.");

  std::optional<fs::path> aside;
  if (fs::exists(target, error)) {
    aside = swap.aside;
    fs::rename(target, *aside, error);
    if (error) return fail("The memory folder could not be moved aside: " + error.message());
  }
  fs::rename(restoring, target, error);
  if (error) {
    std::error_code ignored;
    if (aside) fs::rename(*aside, target, ignored);
    return fail("The copy could not be put in place: " + error.message());
  }
  return {};
}

namespace {

bool noRoom(const std::error_code& error) {
  return error && (error.category() == std::generic_category() || error.category() == std::system_category()) &&
         (error.value() == ENOSPC || error.value() == EDQUOT);
}

// The disk's block and the bytes free to this user in `folder`'s file system; none when it does not say.
std::optional<std::pair<std::uintmax_t, std::uintmax_t>> diskOf(const fs::path& folder) {
  struct statvfs disk {};
  if (::statvfs(folder.c_str(), &disk) != 0) return std::nullopt;
  const std::uintmax_t block = disk.f_frsize ? disk.f_frsize : disk.f_bsize;
  return std::pair{block, static_cast<std::uintmax_t>(disk.f_bavail) * block};
}

// Flushes what was written in `folder`'s file system, then the folder's own entry.
std::error_code synced(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {errno, std::generic_category()};
  std::error_code error;
  if (::syncfs(fd) != 0) error = {errno, std::generic_category()};
  ::close(fd);
  return error;
}

// Copies one file's bytes and mode into a new file. The write's own error comes back (a full
// disk is ENOSPC however much was written before it).
std::error_code copyFile(const fs::path& from, const fs::path& to) {
  const auto lastError = [] { return std::error_code(errno, std::generic_category()); };
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return lastError();
  struct stat info {};
  if (::fstat(in, &info) != 0) {
    const std::error_code error = lastError();
    ::close(in);
    return error;
  }
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, info.st_mode & 0777);
  if (out < 0) {
    const std::error_code error = lastError();
    ::close(in);
    return error;
  }
  std::error_code error;
  std::vector<char> buffer(1 << 16);
  while (!error) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error = lastError();
    if (got <= 0) break;
    for (ssize_t done = 0; done < got && !error;) {
      const ssize_t put = ::write(out, buffer.data() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) error = lastError();
      if (put > 0) done += put;
    }
  }
  if (!error && ::fchmod(out, info.st_mode & 0777) != 0) error = lastError();
  if (::close(out) != 0 && !error) error = lastError();
  ::close(in);
  return error;
}

void syncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

fs::path MemoryBackups::copyingFor(const fs::path& target) {
  return target.parent_path() /
         (target.filename().string() + " (copying " + text::lowercased(newUUID()).substr(0, 6) + ")");
}

std::expected<void, MemoryBackups::CopyProblem> MemoryBackups::copyWhole(const fs::path& source, const fs::path& target,
                                                                          const fs::path& making,
                                                                          const std::function<bool()>& goOn) {
  using Kind = CopyProblem::Kind;
  std::error_code error;
  if (fs::exists(target, error) || error) return std::unexpected(CopyProblem{Kind::failed, "The folder is taken."});
  const fs::path parent = target.parent_path();

  // What the copy is made of, and what it takes on the disk: every file to the disk's block.
  const auto disk = diskOf(parent);
  const std::uintmax_t block = disk ? disk->first : 4096;
  std::vector<fs::path> folders;
  std::vector<fs::path> files;
  std::uintmax_t needed = block;
  for (fs::recursive_directory_iterator it(source, error), end; !error && it != end; it.increment(error)) {
    std::error_code kind;
    const fs::path inside = it->path().lexically_relative(source);
    if (it->is_directory(kind)) {
      folders.push_back(inside);
      needed += block;
    } else if (it->is_regular_file(kind)) {
      const std::uintmax_t size = it->file_size(kind);
      if (kind) return std::unexpected(CopyProblem{Kind::failed, "A file could not be read: " + kind.message()});
      files.push_back(inside);
      needed += (size + block - 1) / block * block;
    } else {
      // A pipe or a device is not a memory's: copying it could wait for ever.
      return std::unexpected(CopyProblem{Kind::failed, "The folder holds " + inside.string() + ", which is no file."});
    }
  }
  if (error) return std::unexpected(CopyProblem{Kind::failed, "The folder could not be read: " + error.message()});
  const auto full = [&](std::string text) {
    const auto now = diskOf(parent);
    return CopyProblem{Kind::noRoom, std::move(text), needed, now ? std::optional(now->second) : std::nullopt};
  };
  if (disk && disk->second < needed) return std::unexpected(full("The disk has no room for the copy."));

  const auto fail = [&](CopyProblem problem) -> std::expected<void, CopyProblem> {
    std::error_code ignored;
    fs::remove_all(making, ignored);
    // What is free is told once the half-made copy is gone.
    if (problem.kind == Kind::noRoom) problem = full(std::move(problem.text));
    return std::unexpected(std::move(problem));
  };
  const auto failWith = [&](const std::string& what) {
    return fail(CopyProblem{noRoom(error) ? Kind::noRoom : Kind::failed, what + ": " + error.message()});
  };
  fs::create_directory(making, error);
  for (size_t i = 0; !error && i < folders.size(); ++i) fs::create_directories(making / folders[i], error);
  if (error) return failWith("The folder could not be made");
  for (const fs::path& file : files) {
    if (goOn && !goOn()) return fail(CopyProblem{Kind::stopped, "The copy was stopped."});
    error = copyFile(source / file, making / file);
    if (error) return failWith("A file could not be copied");
    // An item's stamp is its file's date: the copy keeps the dates, so the sync sees the same memory.
    const auto when = fs::last_write_time(source / file, error);
    if (!error) fs::last_write_time(making / file, when, error);
    if (error) return failWith("A file's date could not be kept");
  }
  if (!sameTree(source, making)) return fail(CopyProblem{Kind::failed, "The folder could not be copied whole."});
  // On the disk before it is the memory: a power cut must not leave a copy of empty files in use.
  error = synced(making);
  if (error) return failWith("The copy could not be written");
  fs::rename(making, target, error);
  if (error) return failWith("The copy could not be put in place");
  syncFolder(parent);
  return {};
}

}  // namespace tovik
