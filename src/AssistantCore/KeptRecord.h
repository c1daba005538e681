#pragma once
// KeptRecord: the one door through which a file the program keeps is read and written, so damage
// is met the same way wherever the file is met (at launch, when the memory opens late, in the
// first run).
//
// A read whose entry is no regular file, is over the owner's limit, cannot be read, or holds
// bytes the owner's decoder refuses is damage: the entry is moved aside whole ("<file>.damaged",
// numbered after the first) with a mark that keeps its notice due until the user has seen it,
// and the owner starts without it. Damaged bytes are never written over: while a move is
// refused (a read-only disk) the file stays in place and every write is refused until it has
// gone aside.
//
// Thread-safe: one object per file, shared by its owner's threads.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "AssistantCore/AtomicFile.h"

namespace tovik {

class KeptRecord {
 public:
  // The ending of a damaged file's copy.
  static constexpr std::string_view kDamagedSuffix = ".damaged";

  // Whether bytes read are whole: the owner's decoder.
  using Whole = std::function<bool(std::string_view bytes)>;

  // `limit`: far past anything the owner writes; larger is damage, never read. `suffix`: how
  // the copies' names start after the file's; `dated` adds the time of the damage to it.
  KeptRecord(std::filesystem::path file, uintmax_t limit, std::string_view suffix = kDamagedSuffix, bool dated = false);

  const std::filesystem::path& file() const { return m_file; }

  // The file's bytes when they are whole; none when it is absent or damaged (then kept aside,
  // see keptAside). Reading again reads the disk again.
  std::optional<std::string> read(const Whole& whole = {});

  // Whether the last read found damage.
  bool damaged() const;

  // Where damaged bytes of this file are kept: by this start's read, or by an earlier start
  // whose notice the user has not seen yet. None otherwise.
  std::optional<std::filesystem::path> keptAside() const;

  // Writes `bytes` atomically once damaged bytes still in place have gone aside.
  // Errors: the move's (the file then stays as it was) or the write's errno.
  [[nodiscard]] std::expected<void, std::error_code> write(std::string_view bytes,
                                                           const AtomicWriteOptions& options = {});
  // Removes the file (absent is no error), once damaged bytes still in place have gone aside.
  [[nodiscard]] std::expected<void, std::error_code> remove();

  // The user has been told of the copy: later starts no longer give it.
  void noticeSeen();

  // The copy whose notice is still due for `file`, as keptAside gives it; for whoever tells
  // of kept files without holding their owner.
  static std::optional<std::filesystem::path> noticeDue(const std::filesystem::path& file,
                                                       std::string_view suffix = kDamagedSuffix);
  // Clears that notice: the user was told.
  static void clearNotice(const std::filesystem::path& file);

 private:
  // Requires m_lock. Errors: the move's, while the damaged file stays in place.
  [[nodiscard]] std::expected<void, std::error_code> putAside();

  const std::filesystem::path m_file;
  const uintmax_t m_limit;
  const std::string m_suffix;
  const bool m_dated;

  mutable std::mutex m_lock;
  // Guarded by m_lock:
  std::optional<std::filesystem::path> m_aside;
  bool m_damagedInPlace = false;
  bool m_damaged = false;
  std::string m_copySuffix;
  bool m_noticeSeen = false;
};

}  // namespace tovik
