#pragma once
// MemoryIndex: a local SQLite database holding every memory item a second time in plain form,
// with an FTS5 word index ("porter unicode61", ranked by bm25), so the memory can list, order
// and search without opening sealed objects. The vault stays the truth; the index may be
// thrown away and filled again at any time.
//
// Each item's word row has the rowid of its items row, so a change touches one word row
// however large the index grows. Search ranks the word matches in the full-text table and
// filters and orders them by a copy in memory of each row's assistant, kind and date, read
// again whenever another connection has changed the file.
//
// Not thread-safe: its one owner (Memories) calls it under its own lock, one call at a time;
// only contentsApart() may be called at any time.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "MemoryKit/MemoryError.h"
#include "MemoryKit/MemoryItem.h"

struct sqlite3;

namespace tovik {

class MemoryIndex {
 public:
  using Range = std::pair<MemoryDate, MemoryDate>;  // both ends included
  // 3: word rows keyed by the items' rowids. Files of other versions are emptied, to be
  // filled again from the vault.
  static constexpr int schemaVersion = 4;

  // Opens or makes the database at `path` (missing folders are made). A file that does not open
  // or cannot be brought to the schema is deleted and made anew once; anything else in the way
  // of the database or its companions (a folder, a pipe) is first set aside beside it, renamed
  // "<name>.unusable" (or "-2", "-3", ... after it). Errors: index; notSetAside when what is in
  // the way could not be moved.
  static constexpr const char* notSetAside = "The index is in the way and could not be set aside.";
  [[nodiscard]] static std::expected<std::unique_ptr<MemoryIndex>, MemoryError> open(const std::filesystem::path& path);
  ~MemoryIndex();
  MemoryIndex(const MemoryIndex&) = delete;
  MemoryIndex& operator=(const MemoryIndex&) = delete;

  // Writes or replaces the item's row and words in one transaction.
  [[nodiscard]] std::expected<void, MemoryError> put(const MemoryItem& item, MemoryDate stamp);
  // Deletes the item's row and words in one transaction; an unknown id is no error.
  [[nodiscard]] std::expected<void, MemoryError> remove(const std::string& id);
  struct Put {
    MemoryItem item;
    MemoryDate stamp;
  };
  // Writes `puts` and deletes `removes` in one transaction: all or none of them.
  [[nodiscard]] std::expected<void, MemoryError> apply(const std::vector<Put>& puts,
                                                       const std::vector<std::string>& removes);
  // Row stamps of all assistants, in whole microseconds.
  [[nodiscard]] std::expected<std::map<std::string, MemoryDate>, MemoryError> stamps();
  // The assistant's notes.
  [[nodiscard]] std::expected<int64_t, MemoryError> count(const std::string& assistant);
  // What one assistant's notes and conversations are made of, by id: the items, and the files
  // they hold (their versions' too), each file once.
  struct Contents {
    std::vector<std::string> notes;
    std::vector<std::string> conversations;
    std::vector<std::string> files;
  };
  [[nodiscard]] std::expected<Contents, MemoryError> contents(const std::string& assistant);
  // The same, read through a short-lived connection of its own in one snapshot, so the owner
  // may call it without its lock while other calls run (the file is in WAL mode: readers and
  // the writer do not wait on each other). Errors: index (the owner then reads it the usual way).
  [[nodiscard]] std::expected<Contents, MemoryError> contentsApart(const std::string& assistant) const;
  // A file with this digest held by one of the assistant's items.
  [[nodiscard]] std::expected<std::optional<MemoryItem::File>, MemoryError> file(const std::string& hash,
                                                                                  const std::string& assistant);
  // How many of the assistant's items hold a file with this id (versions included).
  [[nodiscard]] std::expected<int64_t, MemoryError> holders(const std::string& fileID, const std::string& assistant);
  // The newest `limit` kept-turn items in the range, oldest first.
  [[nodiscard]] std::expected<std::vector<MemoryItem>, MemoryError> turns(const std::string& assistant,
                                                                          std::optional<Range> range, int64_t limit);
  // Notes (or conversations) matching the text's words, best first (lowest bm25), equal
  // ranks newest first; rows equal in both by rowid.
  [[nodiscard]] std::expected<std::vector<MemoryItem>, MemoryError> search(const std::string& text,
                                                                           const std::string& assistant,
                                                                           int64_t limit, bool conversations);
  // Notes (or conversations) created in the range, newest first.
  [[nodiscard]] std::expected<std::vector<MemoryItem>, MemoryError> list(const std::string& assistant,
                                                                         std::optional<Range> range, int64_t limit,
                                                                         bool conversations);
  // The items with these ids that the index holds, as it holds them.
  [[nodiscard]] std::expected<std::vector<MemoryItem>, MemoryError> held(const std::vector<std::string>& ids);
  // Pinned items of every kind, oldest first.
  [[nodiscard]] std::expected<std::vector<MemoryItem>, MemoryError> pinned(const std::string& assistant);
  // Items of every assistant with a reminder at or before `date`, earliest first.
  [[nodiscard]] std::expected<std::vector<MemoryItem>, MemoryError> due(MemoryDate date);
  // Notes of `assistants` with a reminder later than `date`, at most `limit`: soonest first,
  // then in the order of `assistants`, then newest first.
  [[nodiscard]] std::expected<std::vector<MemoryItem>, MemoryError> ahead(MemoryDate date,
                                                                          const std::vector<std::string>& assistants,
                                                                          int64_t limit);

 private:
  // Runs `work` in a transaction of its own, or in the one apply() holds open.
  std::expected<void, MemoryError> inTransaction(const std::function<std::expected<void, MemoryError>()>& work);
  bool m_batching = false;
  // What search filters and orders by, of one items row.
  struct RowFacts {
    int32_t assistant = 0;  // index into m_assistants
    int32_t whole = 0;
    double created = 0;
  };

  MemoryIndex(sqlite3* db, std::filesystem::path path) : m_db(db), m_path(std::move(path)) {}
  // Reads the facts of every row when none are held or another connection changed the file.
  [[nodiscard]] std::expected<void, MemoryError> freshFacts();
  int32_t assistantNumber(const std::string& assistant);
  // After a committed change of the row `rowid`: its new facts, or none when it is gone.
  void noteRow(std::optional<int64_t> old, std::optional<std::pair<int64_t, RowFacts>> now);

  sqlite3* m_db;
  const std::filesystem::path m_path;
  // Facts of every items row by rowid, while m_factsLoaded; m_dataVersion is the file's data
  // version when they were read (own commits do not change it).
  bool m_factsLoaded = false;
  int64_t m_dataVersion = -1;
  std::unordered_map<int64_t, RowFacts> m_facts;
  std::vector<std::string> m_assistants;
  std::unordered_map<std::string, int32_t> m_assistantNumbers;
};

}  // namespace tovik
