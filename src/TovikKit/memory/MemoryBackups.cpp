#include "TovikKit/memory/MemoryBackups.h"

#include <algorithm>

#include "AssistantCore/Text.h"
#include "AssistantCore/UUID.h"
#include "MemoryKit/MemoryVault.h"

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

// A day key "yyyy-MM-dd"; anything else in the folder is not a copy.
bool isDayKey(const std::string& name) {
  if (name.size() != 10 || name[4] != '-' || name[7] != '-') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (i != 4 && i != 7 && (name[i] < '0' || name[i] > '9')) return false;
  }
  return true;
}

}  // namespace

bool MemoryBackups::copy(const fs::path& memoryFolder, const std::string& day) {
  std::error_code error;
  if (!isDayKey(day) || fs::exists(m_directory / day, error)) return false;
  if (!fs::is_regular_file(memoryFolder / MemoryVault::cardName, error) || itemCount(memoryFolder) == 0) return false;

  const fs::path making = m_directory / (std::string(kMaking) + day);
  fs::remove_all(making, error);
  fs::create_directories(m_directory, error);
  if (error) return false;
  fs::copy(memoryFolder, making, fs::copy_options::recursive, error);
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
    if (!isDayKey(name) || !it->is_directory(kind)) continue;
    out.push_back({name, it->path(), itemCount(it->path())});
  }
  std::ranges::sort(out, std::ranges::greater{}, &Copy::id);
  return out;
}

std::expected<void, std::string> MemoryBackups::restore(const Copy& copy, const fs::path& target) {
  std::error_code error;
  if (!isDayKey(copy.id) || !fs::is_directory(copy.folder, error)) {
    return std::unexpected(std::string("That copy of the memory is no longer there."));
  }
  if (fs::exists(target, error)) {
    const fs::path aside =
        target.parent_path() / (target.filename().string() + " (replaced " + text::lowercased(newUUID()).substr(0, 6) + ")");
    fs::rename(target, aside, error);
    if (error) return std::unexpected("The memory folder could not be moved aside: " + error.message());
  }
  fs::create_directories(target.parent_path(), error);
  fs::copy(copy.folder, target, fs::copy_options::recursive, error);
  if (error) return std::unexpected("The copy could not be restored: " + error.message());
  return {};
}

}  // namespace tovik
