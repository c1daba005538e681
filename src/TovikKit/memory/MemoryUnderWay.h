#pragma once
// MemoryUnderWay: the record that a join, a restore or a move of the memory folder is under
// way. It is one small file, written atomically before the operation changes anything and
// removed when the operation ends, so a quit, a crash or a power cut in the middle leaves it
// behind; the next opening reads it and finishes or undoes what was left (MemoryOpening).
// Plain data; any thread.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "AssistantCore/KeptRecord.h"

namespace tovik {

struct MemoryUnderWay {
  enum class Kind { join, restore, move };
  Kind kind = Kind::join;
  // The memory folder the operation replaces (join, restore) or leaves (move).
  std::filesystem::path folder;
  // join: where the memory in use is set aside; restore: where the replaced folder goes.
  std::optional<std::filesystem::path> aside;
  // restore: the copy being put together; move: the folder the memory is copied to.
  std::optional<std::filesystem::path> made;
  // move: where the copy is put together before it becomes `made`.
  std::optional<std::filesystem::path> copying;
  // join: the sync state folder and where it is set aside.
  std::optional<std::filesystem::path> cloud;
  std::optional<std::filesystem::path> cloudAside;
  // join: the keyring name the key in use is kept under while the account's takes its place.
  std::optional<std::string> keyAside;
  // join: the sync switch before the join turned it off.
  bool inAccount = false;

  // A record is a few paths; anything larger is not one of ours.
  static constexpr size_t maxBytes = 64 * 1024;
  // The ending of a record's copy kept aside when it does not read.
  static constexpr std::string_view kAsideSuffix = KeptRecord::kDamagedSuffix;

  // Writes the record atomically (flushed before it is in place). Errors: the write's errno.
  [[nodiscard]] std::expected<void, std::error_code> write(const std::filesystem::path& file) const;
  // The record in `file`; none when there is none. A file that is too large or does not read
  // as a record (a field of another type too) is none, and is kept aside by the kept files'
  // door (KeptRecord), its notice due.
  static std::optional<MemoryUnderWay> read(KeptRecord& file);
  static std::optional<MemoryUnderWay> read(const std::filesystem::path& file);
  // The record in `text`; none when it is not one as written.
  static std::optional<MemoryUnderWay> decode(std::string_view text);
  // Removes the record; true when none is left.
  static bool remove(const std::filesystem::path& file);
};

}  // namespace tovik
