#include "TovikKit/memory_views/MemoryFolder.h"

#include "MemoryKit/MemoryVault.h"
#include "TovikKit/memory/MemoryOpening.h"
#include "TovikKit/memory/OffMain.h"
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

void choose(bool restoring, Session& session, MemoryOpening& opening, const Panel& panel,
            std::function<void(std::optional<Outcome>)> done) {
  const std::optional<std::filesystem::path> chosen = panel ? panel() : std::nullopt;
  if (!chosen || chosen->empty()) return done(std::nullopt);
  // The folder may be slow to answer (a network share, a disk waking up): it is looked at off
  // the main thread, and the answer is dropped once the opening is gone.
  std::weak_ptr<bool> alive = opening.life();
  runOffMain<std::optional<std::filesystem::path>>(
      opening.offMain, [chosen = *chosen] { return holding(chosen); },
      [alive, restoring, &session, &opening, chosen = *chosen,
       done = std::move(done)](std::optional<std::filesystem::path> checked) {
        if (alive.expired()) return;
        // The same folder is checked, opened and recorded, also when both the chosen folder and
        // a memory folder inside it hold a memory. A folder without one takes a copy of the
        // memory in use, unless the memory is being looked for.
        if (!checked && restoring) return done(Outcome{noMemoryThere});
        const std::filesystem::path recorded = checked.value_or(MemoryOpening::memoryFolder(chosen));
        opening.keepMemory(checked.value_or(chosen), std::nullopt,
                           [&session, &opening, recorded, done](MemoryOpening::Outcome kept) {
                             if (kept) return done(Outcome{});
                             using Kind = MemoryAccess::Problem::Kind;
                             switch (kept.error().kind) {
                               case Kind::failed: return done(Outcome{kept.error().text});
                               case Kind::needsRecoveryCode:
                                 session.updateSettings([folder = recorded.string()](AppSettings& settings) {
                                   settings.memoryFolder = folder;
                                 });
                                 opening.openMemory(std::nullopt, false, [done] { done(Outcome{}); });
                                 return;
                               case Kind::wrongCode:
                               case Kind::missing:
                               case Kind::damaged: break;
                             }
                             done(Outcome{couldNotKeep});
                           });
      });
}

}  // namespace tovik::MemoryFolder
