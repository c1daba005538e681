#pragma once
// MemoryBackups: daily copies of the memory folder, kept in a folder of their own. A copy is
// made in a working folder and renamed into place when whole, so a copy still being made
// (or left half made by a crash) is never listed or restored, and is removed by the next copy.
// A copy is made only when the disk has room for it with some to spare. The 7 newest are kept.
// An object larger than the vault reads is never copied, and an item that does not open with
// the vault's key is not copied over the good one an earlier copy holds: that one is carried on.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "MemoryKit/MemoryVault.h"

namespace tovik {

class MemoryBackups {
 public:
  static constexpr size_t kept = 7;

  struct Copy {
    std::string id;  // its day, "yyyy-MM-dd"
    std::filesystem::path folder;
    int items = 0;
    bool operator==(const Copy&) const = default;
  };

  explicit MemoryBackups(std::filesystem::path directory) : m_directory(std::move(directory)) {}
  const std::filesystem::path& directory() const { return m_directory; }

  // Copies `memoryFolder` under `day`; false when a copy of that day exists, when the folder
  // holds no "vault.json" or no item, when the disk lacks room for it, or when a file could
  // not be copied (nothing is left). With `vault` (the open memory), every item is opened
  // first: one that does not open is replaced by the newest earlier copy of it that does, or
  // left out. Items and file bodies over the size the vault reads are always left out.
  bool copy(const std::filesystem::path& memoryFolder, const std::string& day);
  bool copy(const MemoryVault& vault, const std::string& day);
  // The whole copies (day folders holding "vault.json"), newest day first.
  std::vector<Copy> copies() const;
  // Copies `copy` into a new folder beside `target` and, once it is whole, swaps it in, moving
  // a target that exists aside beside it as "<name> (replaced xxxxxx)". On any failure the
  // target is as it was. Errors: a sentence.
  std::expected<void, std::string> restore(const Copy& copy, const std::filesystem::path& target);
  // The two folders a restore uses beside its target: the copy put together, and the target
  // moved aside. Named before it starts, so a restore cut short can be told where they are.
  struct Swap {
    std::filesystem::path restoring;
    std::filesystem::path aside;
  };
  static Swap swapFor(const std::filesystem::path& target);
  std::expected<void, std::string> restore(const Copy& copy, const std::filesystem::path& target, const Swap& swap);
  // Why copyWhole made no copy.
  struct CopyProblem {
    enum class Kind { failed, noRoom, stopped };
    Kind kind = Kind::failed;
    std::string text;                         // what went wrong, for the log
    std::uintmax_t needed = 0;                // noRoom: what the copy takes on that disk
    std::optional<std::uintmax_t> available;  // noRoom: what is free there, when the disk says
  };
  // Where copyWhole puts a copy together beside `target` (a new name each time).
  static std::filesystem::path copyingFor(const std::filesystem::path& target);
  // Copies the folder `source` to `target`, which must not exist: put together in `making`,
  // written to the disk and renamed into place only once whole, so a copy cut short leaves no
  // `target` and nothing half made. A disk without room for it is told before anything is
  // written, or when a write finds it full. `goOn` is asked before each file; false stops the
  // copy.
  static std::expected<void, CopyProblem> copyWhole(const std::filesystem::path& source,
                                                    const std::filesystem::path& target,
                                                    const std::filesystem::path& making,
                                                    const std::function<bool()>& goOn = {});
  static std::expected<void, CopyProblem> copyWhole(const std::filesystem::path& source,
                                                    const std::filesystem::path& target) {
    return copyWhole(source, target, copyingFor(target));
  }

  // The bytes free for a new file in a folder; the disk's own count unless a test sets another.
  std::function<std::uintmax_t(const std::filesystem::path&)> availableSpace = [](const std::filesystem::path& folder) {
    std::error_code error;
    const std::filesystem::space_info space = std::filesystem::space(folder, error);
    return error ? std::uintmax_t{0} : space.available;
  };

 private:
  bool copy(const std::filesystem::path& memoryFolder, const std::string& day, const MemoryVault* vault);

  std::filesystem::path m_directory;
};

}  // namespace tovik
