#include "TovikKit/memory/MemoryBackups.h"

#include <algorithm>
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

std::expected<void, std::string> MemoryBackups::copyWhole(const fs::path& source, const fs::path& target) {
  std::error_code error;
  if (fs::exists(target, error) || error) return std::unexpected(std::string("The folder is taken."));
  const fs::path making = target.parent_path() / (target.filename().string() + " (copying " +
                                                  text::lowercased(newUUID()).substr(0, 6) + ")");
  const auto fail = [&](std::string text) -> std::expected<void, std::string> {
    std::error_code ignored;
    fs::remove_all(making, ignored);
    return std::unexpected(std::move(text));
  };
  fs::copy(source, making, fs::copy_options::recursive, error);
  if (error) return fail("The folder could not be copied: " + error.message());
  // An item's stamp is its file's date: the copy keeps the dates, so the sync sees the same memory.
  for (fs::recursive_directory_iterator it(source, error), end; !error && it != end; it.increment(error)) {
    if (!it->is_regular_file(error) || error) continue;
    const auto when = it->last_write_time(error);
    if (!error) fs::last_write_time(making / it->path().lexically_relative(source), when, error);
  }
  if (error) return fail("The folder could not be copied: " + error.message());
  if (!sameTree(source, making)) return fail("The folder could not be copied whole.");
  fs::rename(making, target, error);
  if (error) return fail("The copy could not be put in place: " + error.message());
  return {};
}

}  // namespace tovik
