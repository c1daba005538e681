#pragma once
// Finding files by name in the user's home folder: through plocate's index when it is
// installed and answers, else by a bounded walk of the home folder (hidden entries and
// symbolic links are not followed). Thread-safe: calls are independent.

#include <chrono>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "Platform/PlatformError.h"

namespace tovik::platform {

struct FileLocatorOptions {
  // The folder searched; empty means $HOME.
  std::string home;
  // The plocate program; empty means "plocate" on PATH, "none" skips the index.
  std::string locateProgram;
  // plocate's database; empty means its default.
  std::string database;
  // The walk stops after visiting this many entries.
  size_t walkLimit = 200'000;
  // Both ways stop after this long.
  std::chrono::milliseconds timeLimit{std::chrono::seconds(20)};
};

// Absolute paths under the home folder whose last component contains `text`, compared
// without regard to case, at most `limit` of them (0 gives none). The index gives its own
// order; the walk gives shallower paths first. Errors: timedOut, cancelled.
[[nodiscard]] std::expected<std::vector<std::string>, PlatformError> findFiles(const std::string& text, int limit,
                                                                               const FileLocatorOptions& options,
                                                                               std::stop_token stop = {});

}  // namespace tovik::platform
