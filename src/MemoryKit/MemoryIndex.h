#pragma once
// MemoryIndex: a local SQLite database holding every memory item a second time in plain form,
// with an FTS5 word index ("porter unicode61", ranked by bm25), so the memory can list, order
// and search without opening sealed objects. The vault stays the truth; the index may be
// thrown away and filled again at any time.
//
// Not thread-safe: its one owner (Memories) calls it under its own lock, one call at a time.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "MemoryKit/MemoryError.h"
#include "MemoryKit/MemoryItem.h"

struct sqlite3;

namespace tovik {

class MemoryIndex {
 public:
  using Range = std::pair<MemoryDate, MemoryDate>;  // both ends included
  static constexpr int schemaVersion = 2;

  // Opens or makes the database at `path` (missing folders are made). A file that cannot be
  // brought to the schema is deleted and made anew once. Errors: index.
  [[nodiscard]] static std::expected<std::unique_ptr<MemoryIndex>, MemoryError> open(const std::filesystem::path& path);
  ~MemoryIndex();
  MemoryIndex(const MemoryIndex&) = delete;
  MemoryIndex& operator=(const MemoryIndex&) = delete;

  // Writes or replaces the item's row and words in one transaction.
  [[nodiscard]] std::expected<void, MemoryError> put(const MemoryItem& item, MemoryDate stamp);
  // Deletes the item's row and words in one transaction; an unknown id is no error.
  [[nodiscard]] std::expected<void, MemoryError> remove(const std::string& id);
  // Row stamps of all assistants, in whole microseconds.
  [[nodiscard]] std::expected<std::map<std::string, MemoryDate>, MemoryError> stamps();
  // The assistant's notes.
  [[nodiscard]] std::expected<int64_t, MemoryError> count(const std::string& assistant);
  // A file with this digest held by one of the assistant's items.
  [[nodiscard]] std::expected<std::optional<MemoryItem::File>, MemoryError> file(const std::string& hash,
                                                                                  const std::string& assistant);
  // How many of the assistant's items hold a file with this id (versions included).
  [[nodiscard]] std::expected<int64_t, MemoryError> holders(const std::string& fileID, const std::string& assistant);
  // The newest `limit` kept-turn items in the range, oldest first.
  [[nodiscard]] std::expected<std::vector<MemoryItem>, MemoryError> turns(const std::string& assistant,
                                                                          std::optional<Range> range, int64_t limit);
  // Notes (or conversations) matching the text's words, best first.
  [[nodiscard]] std::expected<std::vector<MemoryItem>, MemoryError> search(const std::string& text,
                                                                           const std::string& assistant,
                                                                           int64_t limit, bool conversations);
  // Notes (or conversations) created in the range, newest first.
  [[nodiscard]] std::expected<std::vector<MemoryItem>, MemoryError> list(const std::string& assistant,
                                                                         std::optional<Range> range, int64_t limit,
                                                                         bool conversations);
  // Pinned items of every kind, oldest first.
  [[nodiscard]] std::expected<std::vector<MemoryItem>, MemoryError> pinned(const std::string& assistant);
  // Items of every assistant with a reminder at or before `date`, earliest first.
  [[nodiscard]] std::expected<std::vector<MemoryItem>, MemoryError> due(MemoryDate date);

 private:
  explicit MemoryIndex(sqlite3* db) : m_db(db) {}
  sqlite3* m_db;
};

}  // namespace tovik
