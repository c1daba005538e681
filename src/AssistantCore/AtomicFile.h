#pragma once
// Atomic file writes: the bytes go to a temporary file in the same folder, are flushed to
// disk, and replace the target by rename, so readers see the old file or the new one,
// never a mix. Thread-safe (distinct temporary names per call).

#include <chrono>
#include <cstdint>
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
  // Also remove stale temporaries of interrupted writes in the folder (see below). Only for
  // folders the app keeps for itself: never the data home's own root or the support folder,
  // which may be a folder the user shares with other files.
  bool removeStaleTemporaries = false;
};

// Temporary files are named kTemporaryPrefix, the target's name, "." and six letters or
// digits; only such names are ever taken for temporaries.
inline constexpr std::string_view kTemporaryPrefix = ".tovik-tmp.";

// Temporaries of writes that were interrupted, untouched this long, are removed by the next
// write into their folder that asks for it.
inline constexpr std::chrono::minutes kStaleTemporaryAge{5};

// Writes `bytes` to `path` atomically.
// Errors: the errno of the step that failed; the target is then unchanged and no
// temporary file is left behind.
[[nodiscard]] std::expected<void, std::error_code> writeFileAtomically(const std::filesystem::path& path,
                                                                       std::string_view bytes,
                                                                       const AtomicWriteOptions& options = {});

// Reads a whole file. Errors: the errno of open or read (ENOENT when missing).
[[nodiscard]] std::expected<std::string, std::error_code> readFile(const std::filesystem::path& path);

// Reads a whole regular file of at most `limit` bytes, for files the app keeps that something
// else may have replaced: the open never waits (a pipe in the file's place is refused), and no
// more than `limit` bytes are ever held. Errors: the errno of open or read (ENOENT when
// missing); EISDIR for a folder, EINVAL for any other kind of entry; EFBIG when over `limit`.
[[nodiscard]] std::expected<std::string, std::error_code> readRegularFile(const std::filesystem::path& path,
                                                                          uintmax_t limit);

}  // namespace tovik
