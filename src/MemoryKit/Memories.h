#pragma once
// Memories: the one interface through which the app reads and writes memory, for all the
// user's assistants. It keeps every item twice: sealed in the vault (the truth, carried by
// the sync) and in plain form in the word index (for search, lists and recall). Every change
// goes to the vault first and the index second, under one lock; refresh() brings the index
// back in line when the two drift apart.
//
// Thread-safe. One lock, not re-entrant, guards the index, every vault write and removal, the
// emptied flag and the deletion hook. Reading the vault (vault(), folder(), file(), item())
// takes no lock, recall() and turns() hold it only for their index query, and usage() takes none
// where the index file can be read through a connection of its own. The deletion
// hook is called with the lock held and must never call back into Memories.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "MemoryKit/MemoryError.h"
#include "MemoryKit/MemoryIndex.h"
#include "MemoryKit/MemoryItem.h"
#include "MemoryKit/MemoryVault.h"
#include "MemoryKit/Roster.h"
#include "MemoryKit/Turn.h"

namespace tovik {

class Memories {
 public:
  // A file to keep.
  struct NewFile {
    std::string data;
    std::string name;
    std::string mediaType;
    MemoryItem::File::Kind kind = MemoryItem::File::Kind::text;
    std::string text;  // words taken from the file
    std::optional<std::string> origin;
  };

  // Counts and sealed sizes of one assistant's memory.
  struct Usage {
    int64_t notes = 0;
    int64_t conversations = 0;
    int64_t files = 0;
    int64_t textBytes = 0;
    int64_t fileBytes = 0;
    bool operator==(const Usage&) const = default;
  };

  using Range = MemoryIndex::Range;
  using DeletionHook = std::function<void(const std::vector<std::string>& objectNames)>;

  // Opens the index at `indexPath` and brings it in line with the vault.
  // Errors: index (the database could not be opened or refreshed).
  [[nodiscard]] static std::expected<std::unique_ptr<Memories>, MemoryError> open(MemoryVault vault,
                                                                                  const std::filesystem::path& indexPath);

  const MemoryVault& vault() const { return m_vault; }
  const std::filesystem::path& folder() const { return m_vault.folder(); }

  // Replaces the deletion hook (none clears it). It receives "item-"/"file-" object names.
  void tellDeletions(DeletionHook hook);

  // ---- Storing and changing ----
  // Keeps a new item with its files (the same bytes for the same assistant are stored once).
  // The text is trimmed; dates are rounded to whole milliseconds; a private item is never pinned.
  [[nodiscard]] std::expected<MemoryItem, MemoryError> add(const std::string& text, const std::string& assistant,
                                                           MemoryItem::Source source, const std::vector<NewFile>& files,
                                                           bool pinned, std::optional<MemoryDate> remindAt,
                                                           bool isPrivate, std::optional<std::string> label,
                                                           MemoryDate now);
  // Keeps files without an item.
  [[nodiscard]] std::expected<std::vector<MemoryItem::File>, MemoryError> store(const std::vector<NewFile>& files,
                                                                                 const std::string& assistant);
  // Stores a changed item, keeping the earlier state as a version when its content changed,
  // and releases files no item holds any more. Errors: notFound when the vault lacks the item.
  [[nodiscard]] std::expected<MemoryItem, MemoryError> update(MemoryItem item, MemoryDate now);
  // Deletes an item and the files no other item of its assistant holds.
  [[nodiscard]] std::expected<void, MemoryError> remove(const std::string& id);
  // Keeps one chat turn for the user's other devices.
  [[nodiscard]] std::expected<KeptTurn, MemoryError> say(const Turn& turn, const std::string& assistant,
                                                         MemoryDate at);
  // A kept file's bytes, without the lock. Errors: notFound, unreadable.
  [[nodiscard]] std::expected<std::string, MemoryError> file(const std::string& id) const;
  // Writes the roster, when it differs from the one kept, and indexes it, under the lock.
  // True when it was written.
  [[nodiscard]] std::expected<bool, MemoryError> keep(const Roster& roster, MemoryDate now);
  std::optional<Roster> roster() const { return Roster::read(m_vault); }

  // ---- Finding (never fails: an index failure gives an empty answer) ----
  std::vector<MemoryItem> search(const std::string& query, const std::string& assistant, int64_t limit,
                                 bool conversations);
  // Notes that a message is about: best matches that share enough words, never pinned ones.
  std::vector<MemoryItem> recall(const std::string& message, const std::string& assistant, int64_t limit);
  // One item of the assistant, read from the vault without the lock.
  std::optional<MemoryItem> item(const std::string& id, const std::string& assistant) const;
  std::vector<MemoryItem> list(const std::string& assistant, std::optional<Range> range, int64_t limit,
                               bool conversations);
  std::vector<MemoryItem> pinned(const std::string& assistant);
  std::vector<MemoryItem> due(MemoryDate by);
  // Notes of `assistants` whose reminder is later than `after`, soonest first, at most `limit`:
  // one query of the index.
  std::vector<MemoryItem> ahead(MemoryDate after, const std::vector<std::string>& assistants, int64_t limit);
  std::vector<KeptTurn> turns(const std::string& assistant, std::optional<Range> range, int64_t limit);
  struct Counting {
    // Items and files sized between two progress reports.
    size_t batch = 1000;
    // Told with the lock let go: once the names are taken (done 0), then after each batch.
    std::function<void(int64_t done, int64_t total)> progress;
  };
  // Counts and sizes one assistant's notes, conversations and files. Their names are read
  // apart from the lock (under it only when that read fails), so no write waits for the count.
  // An item or file removed meanwhile is not counted; one added meanwhile is counted by the
  // next call.
  Usage usage(const std::string& assistant, const Counting& options);
  Usage usage(const std::string& assistant) { return usage(assistant, Counting{}); }
  int64_t count(const std::string& assistant);

  // ---- Upkeep ----
  struct Refreshing {
    // Items indexed or dropped per hold of the lock, in one index transaction each.
    size_t batch = 200;
    // Asked between batches; what was indexed so far stays.
    std::stop_token stop;
    // Told after each batch, with the lock let go (done and total changes).
    std::function<void(int64_t done, int64_t total)> progress;
  };
  // Indexes vault items whose stamps differ and drops rows of items that are gone; returns the
  // number of changes. An empty vault beside a non-empty index changes nothing and marks the
  // folder as looking emptied. The lock is let go between batches, so readers and writers get
  // in; an item changed meanwhile is indexed as it stands when its batch runs.
  [[nodiscard]] std::expected<int, MemoryError> refresh(const Refreshing& options);
  [[nodiscard]] std::expected<int, MemoryError> refresh() { return refresh(Refreshing{}); }
  // Drops index rows of every item the vault lacks, even when the vault lists none.
  [[nodiscard]] std::expected<void, MemoryError> forgetWhatIsGone();
  bool folderLooksEmptied();
  // Items whose files are there but did not open at the last refresh. They are left on disk as
  // they are; each comes as the index last held it, or with only its id when it holds no row.
  std::vector<MemoryItem> unreadable();

 private:
  Memories(MemoryVault vault, std::unique_ptr<MemoryIndex> index) : m_vault(std::move(vault)), m_index(std::move(index)) {}

  // The steps below expect m_lock to be held.
  [[nodiscard]] std::expected<MemoryItem::File, MemoryError> keepFile(const NewFile& file, const std::string& assistant,
                                                                      std::vector<std::string>& written);
  [[nodiscard]] std::expected<MemoryItem, MemoryError> addLocked(const std::string& text, const std::string& assistant,
                                                                 MemoryItem::Source source,
                                                                 const std::vector<NewFile>& files, bool pinned,
                                                                 std::optional<MemoryDate> remindAt, bool isPrivate,
                                                                 std::optional<std::string> label, MemoryDate now);
  // The index's rows brought in line with the vault's stamps, one batch under the lock at a time.
  [[nodiscard]] std::expected<int, MemoryError> refreshInBatches(const Refreshing& options, bool holdingLock);
  // Removes each file no item of `assistant` holds; appends "file-" names of the removed ones.
  void release(const std::vector<MemoryItem::File>& files, const std::string& assistant,
               std::vector<std::string>& names);

  const MemoryVault m_vault;

  std::mutex m_lock;
  // Guarded by m_lock:
  std::unique_ptr<MemoryIndex> m_index;
  bool m_looksEmptied = false;
  std::set<std::string> m_unreadable;
  DeletionHook m_deleted;
};

// Rounds to whole milliseconds, halves away from zero.
MemoryDate roundedToMilliseconds(MemoryDate date);

}  // namespace tovik
