#pragma once
// File-system helpers shared by the vault's source files. Private to the module.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "MemoryKit/MemoryError.h"
#include "MemoryKit/MemoryItem.h"
#include "MemoryKit/MemoryKey.h"

namespace tovik::vault {

// 1 to 64 characters, each an ASCII letter, an ASCII digit or "-".
bool isIdentifier(std::string_view id);

// Makes `folder` and every missing folder above it, private to the user (0700).
[[nodiscard]] bool makeFolders(const std::filesystem::path& folder);

// Makes the parent folders below `root`, seals `data` under `label` and replaces `target`
// atomically. A `root` that is gone (the memory moved away while open) is never made again.
// Errors: notSaved for any failure of the three steps.
[[nodiscard]] std::expected<void, MemoryError> writeSealed(std::string_view data, const std::filesystem::path& target,
                                                           std::string_view label, const MemoryKey& key,
                                                           const std::filesystem::path& root);
// Makes the parent folders below `root` and replaces `target` atomically with `bytes`.
// Errors: notSaved.
[[nodiscard]] std::expected<void, MemoryError> writeBytes(std::string_view bytes, const std::filesystem::path& target,
                                                          const std::filesystem::path& root);

// Writes `bytes` as a new file at `target` only if nothing is there yet, atomically.
// Gives false when an entry already exists (it is left untouched).
[[nodiscard]] std::expected<bool, std::error_code> createNew(std::string_view bytes,
                                                             const std::filesystem::path& target);

// The largest object read: far above any the vault writes (a kept file is at most 20 MB), so
// a huge stray file in a shared folder is refused before a byte of it is read.
inline constexpr uintmax_t kMaxObjectBytes = 256u * 1024 * 1024;

// Reads a whole regular file. Anything else (a folder, a pipe, a device) is refused without
// reading from it, so a strange entry in a shared folder can never block the caller.
// Errors: the errno of open or read (ENOENT when missing), EINVAL for an entry that is not a
// regular file, EFBIG for one larger than kMaxObjectBytes (checked before reading, and again
// while reading, should it grow).
[[nodiscard]] std::expected<std::string, std::error_code> readObject(const std::filesystem::path& path);

// The file's modification date; none when its attributes cannot be read.
std::optional<MemoryDate> modificationDate(const std::filesystem::path& path);
// The file's size in bytes, or 0.
uint64_t sizeOf(const std::filesystem::path& path);
// Deletes a file, ignoring every failure.
void removeQuietly(const std::filesystem::path& path);
// Every entry name in a folder, hidden ones included; empty when it cannot be listed.
std::vector<std::string> entryNames(const std::filesystem::path& folder);

}  // namespace tovik::vault
