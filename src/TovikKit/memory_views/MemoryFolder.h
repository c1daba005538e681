#pragma once
// MemoryFolder: points the app at a memory folder that already exists, or moves the memory into
// a folder the user chose. The user picks a folder through a panel; the memory there is opened
// and its folder recorded in the settings, or the one sentence to show comes back. Main thread;
// blocks while the panel is up, and the memory's work runs off the main thread.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tovik {

class Session;
class MemoryOpening;

namespace MemoryFolder {

struct Outcome {
  std::optional<std::string> problem;  // none when the folder was taken
  bool operator==(const Outcome&) const = default;
};

// Asks the user for a folder; none when the panel was cancelled.
using Panel = std::function<std::optional<std::filesystem::path>()>;

inline constexpr const char* noMemoryThere = "There is no Tovik memory in that folder.";
inline constexpr const char* couldNotKeep = "The memory could not be kept there.";

// The folder of `chosen` that holds a memory: the chosen folder itself when it holds one,
// else the memory folder inside it (under the current or an earlier name); none when neither.
std::optional<std::filesystem::path> holding(const std::filesystem::path& chosen);

// Shows the panel; `done` gets none when it was cancelled, else the outcome once the memory's
// work is done (never called once `opening` is gone). A memory whose key this machine lacks is
// recorded as the memory folder and left waiting for its code (no problem then). The folder
// recorded is always the one that was checked. `restoring` (the window, looking for a memory)
// takes only a folder that holds one; otherwise a folder without one gets a whole copy of the
// memory in use in its "Tovik Memory" folder, which is then the memory (the original stays).
void choose(bool restoring, Session& session, MemoryOpening& opening, const Panel& panel,
            std::function<void(std::optional<Outcome>)> done);

}  // namespace MemoryFolder
}  // namespace tovik
