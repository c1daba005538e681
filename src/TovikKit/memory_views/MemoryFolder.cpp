#include "TovikKit/memory_views/MemoryFolder.h"

#include "MemoryKit/MemoryVault.h"
#include "TovikKit/memory/MemoryOpening.h"
#include "TovikKit/session/Session.h"

namespace tovik::MemoryFolder {

namespace {

bool holdsVault(const std::filesystem::path& folder) {
  std::error_code error;
  return std::filesystem::is_regular_file(folder / MemoryVault::cardName, error);
}

}  // namespace

std::optional<std::filesystem::path> holding(const std::filesystem::path& chosen) {
  if (holdsVault(chosen)) return chosen;
  const std::filesystem::path inside = MemoryOpening::memoryFolder(chosen);
  if (holdsVault(inside)) return inside;
  return std::nullopt;
}

std::optional<Outcome> choose(bool restoring, Session& session, MemoryOpening& opening, const Panel& panel) {
  const std::optional<std::filesystem::path> chosen = panel ? panel() : std::nullopt;
  if (!chosen || chosen->empty()) return std::nullopt;
  // The same folder is checked, opened and recorded, also when both the chosen folder and a
  // memory folder inside it hold a memory. A folder without one takes a copy of the memory
  // in use, unless the memory is being looked for.
  std::optional<std::filesystem::path> checked = holding(*chosen);
  if (!checked && restoring) return Outcome{noMemoryThere};

  auto kept = opening.keepMemory(checked.value_or(*chosen), std::nullopt);
  if (!checked) checked = MemoryOpening::memoryFolder(*chosen);
  if (kept) return Outcome{};
  using Kind = MemoryAccess::Problem::Kind;
  switch (kept.error().kind) {
    case Kind::failed: return Outcome{kept.error().text};
    case Kind::needsRecoveryCode:
      session.updateSettings([folder = checked->string()](AppSettings& settings) { settings.memoryFolder = folder; });
      opening.openMemory(std::nullopt, false);
      return Outcome{};
    case Kind::wrongCode:
    case Kind::missing: break;
  }
  return Outcome{couldNotKeep};
}

}  // namespace tovik::MemoryFolder
