#pragma once
// Atomic file writes: the bytes go to a temporary file in the same folder, are flushed to
// disk, and replace the target by rename, so readers see the old file or the new one,
// never a mix. Thread-safe (distinct temporary names per call).

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <sys/types.h>

namespace tovik {

struct AtomicWriteOptions {
  // Permissions of the new file.
  mode_t mode = 0600;
  // Create missing parent folders (mode 0700).
  bool createParents = true;
};

// Writes `bytes` to `path` atomically.
// Errors: the errno of the step that failed; the target is then unchanged and no
// temporary file is left behind.
[[nodiscard]] std::expected<void, std::error_code> writeFileAtomically(const std::filesystem::path& path,
                                                                       std::string_view bytes,
                                                                       const AtomicWriteOptions& options = {});

// Reads a whole file. Errors: the errno of open or read (ENOENT when missing).
[[nodiscard]] std::expected<std::string, std::error_code> readFile(const std::filesystem::path& path);

}  // namespace tovik
