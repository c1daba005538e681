#include "MemoryKit/MemoryIndex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <variant>

#include "AssistantCore/Log.h"
#include "MemoryKit/MemoryWords.h"
#include "MemoryKit/SQLiteLibrary.h"

namespace tovik {

namespace {

const char* kNotOpened = "The index could not be opened.";

// The library's functions; only reached through an open database, so the table was filled
// (openFile checks it first).
const SQLiteFunctions& lib() { return *sqlite(); }

struct Blob {
  std::string bytes;
};

using Value = std::variant<std::string, double, int64_t, std::nullptr_t, Blob>;

MemoryError dbError(sqlite3* db) {
  const char* message = db ? lib().sqlite3_errmsg(db) : nullptr;
  return MemoryError::index(message && *message ? message : kNotOpened);
}

double seconds(MemoryDate d) { return static_cast<double>(d.time_since_epoch().count()) / 1e6; }

MemoryDate fromSeconds(double s) { return MemoryDate(std::chrono::microseconds(std::llround(s * 1e6))); }

const double kLowest = std::numeric_limits<double>::lowest();
const double kHighest = std::numeric_limits<double>::max();

// One statement, prepared anew each call, values bound by position; `each` sees every row.
std::expected<void, MemoryError> rows(sqlite3* db, const std::string& sql, const std::vector<Value>& values,
                                      const std::function<void(sqlite3_stmt*)>& each) {
  if (!db) return std::unexpected(MemoryError::index(kNotOpened));
  sqlite3_stmt* stmt = nullptr;
  if (lib().sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    lib().sqlite3_finalize(stmt);
    return std::unexpected(dbError(db));
  }
  int position = 1;
  for (const auto& v : values) {
    if (auto* b = std::get_if<Blob>(&v)) {
      lib().sqlite3_bind_blob(stmt, position, b->bytes.data(), static_cast<int>(b->bytes.size()), SQLITE_TRANSIENT);
    } else if (auto* s = std::get_if<std::string>(&v)) {
      lib().sqlite3_bind_text(stmt, position, s->c_str(), -1, SQLITE_TRANSIENT);
    } else if (auto* d = std::get_if<double>(&v)) {
      lib().sqlite3_bind_double(stmt, position, *d);
    } else if (auto* i = std::get_if<int64_t>(&v)) {
      lib().sqlite3_bind_int64(stmt, position, *i);
    } else {
      lib().sqlite3_bind_null(stmt, position);
    }
    ++position;
  }
  while (true) {
    int rc = lib().sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      if (each) each(stmt);
      continue;
    }
    if (rc == SQLITE_DONE) break;
    auto err = dbError(db);
    lib().sqlite3_finalize(stmt);
    return std::unexpected(err);
  }
  lib().sqlite3_finalize(stmt);
  return {};
}

std::expected<void, MemoryError> script(sqlite3* db, const std::string& sql) {
  if (!db) return std::unexpected(MemoryError::index(kNotOpened));
  if (lib().sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return std::unexpected(dbError(db));
  return {};
}

std::expected<void, MemoryError> transaction(sqlite3* db, const std::function<std::expected<void, MemoryError>()>& work) {
  if (auto begun = script(db, "BEGIN"); !begun) return begun;
  auto done = work();
  if (done) done = script(db, "COMMIT");
  if (!done) (void)script(db, "ROLLBACK");
  return done;
}

std::string columnText(sqlite3_stmt* stmt, int column) {
  const void* bytes = lib().sqlite3_column_blob(stmt, column);
  int size = lib().sqlite3_column_bytes(stmt, column);
  return bytes ? std::string(static_cast<const char*>(bytes), static_cast<size_t>(size)) : std::string();
}

// Rows whose JSON does not read as an item are left out.
std::expected<std::vector<MemoryItem>, MemoryError> items(sqlite3* db, const std::string& sql,
                                                          const std::vector<Value>& values) {
  std::vector<MemoryItem> out;
  auto done = rows(db, sql, values, [&](sqlite3_stmt* stmt) {
    auto json = JSONValue::parse(columnText(stmt, 0));
    if (!json) return;
    if (auto item = MemoryItem::fromJSON(*json)) out.push_back(std::move(*item));
  });
  if (!done) return std::unexpected(done.error());
  return out;
}

std::expected<void, MemoryError> prepareSchema(sqlite3* db) {
  int64_t version = 0;
  if (auto r = rows(db, "PRAGMA user_version", {},
                    [&](sqlite3_stmt* s) { version = lib().sqlite3_column_int64(s, 0); });
      !r)
    return r;
  if (version != MemoryIndex::schemaVersion) {
    auto reset = script(db,
                        "DROP TABLE IF EXISTS items; DROP TABLE IF EXISTS words; DROP TABLE IF EXISTS files; "
                        "PRAGMA user_version = " + std::to_string(MemoryIndex::schemaVersion) + ";");
    if (!reset) return reset;
  }
  const std::string schema =
      "CREATE TABLE IF NOT EXISTS items (\n"
      "    id TEXT PRIMARY KEY, assistant TEXT NOT NULL, created REAL NOT NULL, pinned INTEGER NOT NULL,\n"
      "    remind REAL, stamp REAL NOT NULL, whole INTEGER NOT NULL, json BLOB NOT NULL\n"
      ");\n"
      "CREATE INDEX IF NOT EXISTS items_by_day ON items (assistant, created);\n"
      "CREATE INDEX IF NOT EXISTS items_by_remind ON items (remind) WHERE remind IS NOT NULL;\n"
      // Each turn reads the pinned notes: without this it visits every item of the assistant.
      "CREATE INDEX IF NOT EXISTS items_pinned ON items (assistant, created) WHERE pinned = 1;\n"
      "CREATE VIRTUAL TABLE IF NOT EXISTS words USING fts5(id UNINDEXED, body, tokenize = 'porter unicode61');\n"
      // Which item holds which file (its versions' files too), so that finding a file by its
      // hash and counting its holders reads an index rather than every item's JSON.
      "CREATE TABLE IF NOT EXISTS files (item TEXT NOT NULL, assistant TEXT NOT NULL, file TEXT NOT NULL, hash TEXT);\n"
      "CREATE INDEX IF NOT EXISTS files_by_item ON files (item);\n"
      "CREATE INDEX IF NOT EXISTS files_by_id ON files (assistant, file);\n"
      "CREATE INDEX IF NOT EXISTS files_by_hash ON files (assistant, hash);";
  if (auto made = script(db, schema); !made) return made;
  // The index is a copy the vault can always rebuild: trade a little durability for speed.
  (void)script(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA cache_size = -8192;");
  // Read the whole table once so a damaged file fails here, while it can still be remade.
  auto read = rows(db, "SELECT id, stamp FROM items", {}, nullptr);
  // That read filled the page cache with the whole table (up to its 8 MB) at every launch;
  // the pages are read again as queries need them.
  (void)script(db, "PRAGMA shrink_memory;");
  return read;
}

// The index holds the plain text of every note, private ones included: only the user may read
// it. SQLite gives its -wal and -shm files the mode of the database file, so making that 0600
// (and mending files an older run left readable) covers all three.
void keepToUser(const std::filesystem::path& path) {
  const int made = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (made >= 0) ::close(made);
  for (const char* extra : {"", "-journal", "-wal", "-shm"}) {
    const std::string file = path.string() + extra;
    struct stat info {};
    if (::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0) {
      ::chmod(file.c_str(), 0600);
    }
  }
}

// The database file and the companions SQLite keeps beside it.
constexpr std::array<const char*, 4> kFiles = {"", "-journal", "-wal", "-shm"};

// Whether SQLite can use what lies at `file`: nothing, a file, or a link to a file or to
// nothing. Told by its type alone: opening a pipe could wait for a writer that never comes.
bool usable(const std::string& file) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return true;
  if (!S_ISLNK(info.st_mode)) return false;
  return ::stat(file.c_str(), &info) != 0 ? errno == ENOENT : S_ISREG(info.st_mode);
}

// Moves `file` beside itself under the first free name "<name>.unusable", "<name>.unusable-2",
// ..., never over an entry already there (it may be an earlier one set aside).
bool setAside(const std::string& file) {
  for (int n = 1; n <= 100; ++n) {
    const std::string to = file + ".unusable" + (n > 1 ? "-" + std::to_string(n) : std::string());
    int moved = ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && errno == EEXIST) continue;
    if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without the flag: the name is looked at first.
      struct stat info {};
      if (::lstat(to.c_str(), &info) == 0) continue;
      moved = ::rename(file.c_str(), to.c_str());
    }
    if (moved != 0) {
      log().error("The memory index's {} is not a file and could not be set aside: {}", file, std::strerror(errno));
      return false;
    }
    log().warn("The memory index's {} was not a file: it is set aside as {}, and the index is made anew", file, to);
    return true;
  }
  return false;
}

// Clears the index's names of what SQLite cannot use (a folder, a pipe), setting it aside: the
// index is only a copy of the vault, but what lies there may be someone's. With `all`, the
// database and its companions go too (deleted when they are files). False when something
// could not be moved.
bool clearTheWay(const std::filesystem::path& path, bool all) {
  for (const char* extra : kFiles) {
    const std::string file = path.string() + extra;
    if (usable(file)) {
      if (all && ::unlink(file.c_str()) != 0 && errno != ENOENT) return false;
    } else if (!setAside(file)) {
      return false;
    }
  }
  return true;
}

std::expected<sqlite3*, MemoryError> openFile(const std::filesystem::path& path) {
  if (!sqlite()) return std::unexpected(MemoryError::index(std::string(kNotOpened) + " " + sqliteFailure()));
  keepToUser(path);
  sqlite3* db = nullptr;
  int rc = lib().sqlite3_open_v2(path.c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    auto err = dbError(db);
    lib().sqlite3_close(db);
    return std::unexpected(err);
  }
  return db;
}

int64_t wholeKind(MemoryItem::Source source) {
  if (source == MemoryItem::Source::transcript) return 1;
  if (source == MemoryItem::Source::turn) return 2;
  return 0;
}

std::expected<MemoryIndex::Contents, MemoryError> readContents(sqlite3* db, const std::string& assistant) {
  MemoryIndex::Contents out;
  auto r = rows(db, "SELECT id, whole FROM items WHERE assistant = ? AND whole IN (0, 1)", {assistant},
                [&](sqlite3_stmt* s) {
                  (lib().sqlite3_column_int64(s, 1) == 0 ? out.notes : out.conversations).push_back(columnText(s, 0));
                });
  if (!r) return std::unexpected(r.error());
  r = rows(db,
           "SELECT DISTINCT files.file FROM files JOIN items ON items.id = files.item "
           "WHERE files.assistant = ? AND items.assistant = ? AND items.whole IN (0, 1)",
           {assistant, assistant}, [&](sqlite3_stmt* s) { out.files.push_back(columnText(s, 0)); });
  if (!r) return std::unexpected(r.error());
  return out;
}

}  // namespace

std::expected<std::unique_ptr<MemoryIndex>, MemoryError> MemoryIndex::open(const std::filesystem::path& path) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  // Without the library nothing is opened, and nothing is moved or deleted either.
  if (!sqlite()) return std::unexpected(MemoryError::index(std::string(kNotOpened) + " " + sqliteFailure()));
  if (!clearTheWay(path, false)) return std::unexpected(MemoryError::index(notSetAside));
  auto db = openFile(path);
  if (db && prepareSchema(*db)) return std::unique_ptr<MemoryIndex>(new MemoryIndex(*db, path));
  if (db) lib().sqlite3_close(*db);
  // A file that does not open or cannot be brought to the schema is made anew: the vault fills it again.
  if (!clearTheWay(path, true)) return std::unexpected(MemoryError::index(notSetAside));
  db = openFile(path);
  if (!db) return std::unexpected(db.error());
  if (auto prepared = prepareSchema(*db); !prepared) {
    lib().sqlite3_close(*db);
    return std::unexpected(prepared.error());
  }
  return std::unique_ptr<MemoryIndex>(new MemoryIndex(*db, path));
}

MemoryIndex::~MemoryIndex() { lib().sqlite3_close(m_db); }

std::expected<void, MemoryError> MemoryIndex::put(const MemoryItem& item, MemoryDate stamp) {
  std::string json = item.toJSON().serialized();
  if (json == "null") return std::unexpected(MemoryError::index("An item could not be written."));
  std::optional<int64_t> old;
  int64_t rowid = 0;
  auto done = inTransaction([&]() -> std::expected<void, MemoryError> {
    auto found = rows(m_db, "SELECT rowid FROM items WHERE id = ?", {item.id},
                      [&](sqlite3_stmt* s) { old = lib().sqlite3_column_int64(s, 0); });
    if (!found) return found;
    if (old) {
      if (auto r = rows(m_db, "DELETE FROM words WHERE rowid = ?", {*old}, nullptr); !r) return r;
    }
    Value remind = item.remindAt ? Value(seconds(*item.remindAt)) : Value(nullptr);
    auto r = rows(m_db,
                  "INSERT OR REPLACE INTO items (id, assistant, created, pinned, remind, stamp, whole, json) "
                  "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                  {item.id, item.assistant, seconds(item.created), int64_t{item.pinned ? 1 : 0}, remind,
                   seconds(stamp), wholeKind(item.source), Blob{json}},
                  nullptr);
    if (!r) return r;
    rowid = lib().sqlite3_last_insert_rowid(m_db);
    r = rows(m_db, "INSERT INTO words (rowid, id, body) VALUES (?, ?, ?)", {rowid, item.id, item.searchable()}, nullptr);
    if (!r) return r;
    if (r = rows(m_db, "DELETE FROM files WHERE item = ?", {item.id}, nullptr); !r) return r;
    std::set<std::string> seen;
    for (const MemoryItem::File& file : item.heldFiles()) {
      if (!seen.insert(file.id).second) continue;
      r = rows(m_db, "INSERT INTO files (item, assistant, file, hash) VALUES (?, ?, ?, ?)",
               {item.id, item.assistant, file.id, file.hash ? Value(*file.hash) : Value(nullptr)}, nullptr);
      if (!r) return r;
    }
    return r;
  });
  if (!done) return done;
  if (m_factsLoaded) {
    RowFacts facts{assistantNumber(item.assistant), static_cast<int32_t>(wholeKind(item.source)), seconds(item.created)};
    noteRow(old, std::pair{rowid, facts});
  }
  return {};
}

std::expected<void, MemoryError> MemoryIndex::remove(const std::string& id) {
  std::optional<int64_t> old;
  auto done = inTransaction([&]() -> std::expected<void, MemoryError> {
    auto r = rows(m_db, "DELETE FROM items WHERE id = ? RETURNING rowid", {id},
                  [&](sqlite3_stmt* s) { old = lib().sqlite3_column_int64(s, 0); });
    if (!r || !old) return r;
    if (r = rows(m_db, "DELETE FROM files WHERE item = ?", {id}, nullptr); !r) return r;
    return rows(m_db, "DELETE FROM words WHERE rowid = ?", {*old}, nullptr);
  });
  if (done && m_factsLoaded) noteRow(old, std::nullopt);
  return done;
}

std::expected<void, MemoryError> MemoryIndex::inTransaction(
    const std::function<std::expected<void, MemoryError>()>& work) {
  return m_batching ? work() : transaction(m_db, work);
}

std::expected<void, MemoryError> MemoryIndex::apply(const std::vector<Put>& puts, const std::vector<std::string>& removes) {
  if (auto begun = script(m_db, "BEGIN"); !begun) return begun;
  m_batching = true;
  std::expected<void, MemoryError> done;
  for (const Put& put : puts) {
    if (done = this->put(put.item, put.stamp); !done) break;
  }
  for (const std::string& id : removes) {
    if (!done) break;
    done = remove(id);
  }
  m_batching = false;
  if (done) done = script(m_db, "COMMIT");
  if (!done) {
    (void)script(m_db, "ROLLBACK");
    // The rows noted during the batch are gone again.
    m_factsLoaded = false;
    m_facts.clear();
  }
  return done;
}

int32_t MemoryIndex::assistantNumber(const std::string& assistant) {
  auto [it, added] = m_assistantNumbers.try_emplace(assistant, static_cast<int32_t>(m_assistants.size()));
  if (added) m_assistants.push_back(assistant);
  return it->second;
}

void MemoryIndex::noteRow(std::optional<int64_t> old, std::optional<std::pair<int64_t, RowFacts>> now) {
  if (old) m_facts.erase(*old);
  if (now) m_facts[now->first] = now->second;
}

std::expected<void, MemoryError> MemoryIndex::freshFacts() {
  int64_t version = -1;
  auto read =
      rows(m_db, "PRAGMA data_version", {}, [&](sqlite3_stmt* s) { version = lib().sqlite3_column_int64(s, 0); });
  if (!read) return read;
  if (m_factsLoaded && version == m_dataVersion) return {};
  m_factsLoaded = false;
  m_facts.clear();
  read = rows(m_db, "SELECT rowid, assistant, whole, created FROM items", {}, [&](sqlite3_stmt* s) {
    m_facts[lib().sqlite3_column_int64(s, 0)] = RowFacts{assistantNumber(columnText(s, 1)),
                                                         static_cast<int32_t>(lib().sqlite3_column_int64(s, 2)),
                                                         lib().sqlite3_column_double(s, 3)};
  });
  if (!read) return read;
  m_factsLoaded = true;
  m_dataVersion = version;
  return {};
}

std::expected<std::map<std::string, MemoryDate>, MemoryError> MemoryIndex::stamps() {
  std::map<std::string, MemoryDate> out;
  auto r = rows(m_db, "SELECT id, stamp FROM items", {}, [&](sqlite3_stmt* s) {
    out[columnText(s, 0)] = fromSeconds(lib().sqlite3_column_double(s, 1));
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

std::expected<int64_t, MemoryError> MemoryIndex::count(const std::string& assistant) {
  int64_t n = 0;
  auto r = rows(m_db, "SELECT COUNT(*) FROM items WHERE assistant = ? AND whole = 0", {assistant},
                [&](sqlite3_stmt* s) { n = lib().sqlite3_column_int64(s, 0); });
  if (!r) return std::unexpected(r.error());
  return n;
}

std::expected<MemoryIndex::Contents, MemoryError> MemoryIndex::contents(const std::string& assistant) {
  return readContents(m_db, assistant);
}

std::expected<MemoryIndex::Contents, MemoryError> MemoryIndex::contentsApart(const std::string& assistant) const {
  sqlite3* db = nullptr;
  if (lib().sqlite3_open_v2(m_path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    auto err = dbError(db);
    lib().sqlite3_close(db);
    return std::unexpected(err);
  }
  // Both queries in one read transaction: files of the same items the first one listed.
  std::expected<Contents, MemoryError> out = std::unexpected(MemoryError::index(kNotOpened));
  if (auto begun = script(db, "BEGIN"); !begun) {
    out = std::unexpected(begun.error());
  } else {
    out = readContents(db, assistant);
    (void)script(db, "COMMIT");
  }
  lib().sqlite3_close(db);
  return out;
}

std::expected<std::optional<MemoryItem::File>, MemoryError> MemoryIndex::file(const std::string& hash,
                                                                               const std::string& assistant) {
  auto found = items(m_db,
                     "SELECT items.json FROM files JOIN items ON items.id = files.item "
                     "WHERE files.assistant = ? AND files.hash = ? LIMIT 1",
                     {assistant, hash});
  if (!found) return std::unexpected(found.error());
  for (const auto& item : *found)
    for (const auto& f : item.heldFiles())
      if (f.hash == hash) return std::optional<MemoryItem::File>(f);
  return std::optional<MemoryItem::File>();
}

std::expected<int64_t, MemoryError> MemoryIndex::holders(const std::string& fileID, const std::string& assistant) {
  int64_t n = 0;
  auto counted = rows(m_db, "SELECT COUNT(DISTINCT item) FROM files WHERE assistant = ? AND file = ?",
                      {assistant, fileID}, [&](sqlite3_stmt* s) { n = lib().sqlite3_column_int64(s, 0); });
  if (!counted) return std::unexpected(counted.error());
  return n;
}

std::expected<std::vector<MemoryItem>, MemoryError> MemoryIndex::turns(const std::string& assistant,
                                                                       std::optional<Range> range, int64_t limit) {
  return items(m_db,
               "SELECT json FROM (SELECT json, created FROM items WHERE assistant = ? AND whole = 2 AND created >= ? "
               "AND created <= ? ORDER BY created DESC LIMIT ?) ORDER BY created ASC",
               {assistant, range ? seconds(range->first) : kLowest, range ? seconds(range->second) : kHighest, limit});
}

// Gives what the statement of three lines would: "SELECT items.json FROM words JOIN items ON
// items.id = words.id", "WHERE words MATCH ? AND items.assistant = ? AND items.whole = ?",
// "ORDER BY bm25(words), items.created DESC LIMIT ?". That join reads every match's items
// row, json and all; here the full-text table ranks alone and only the rows kept are read.
std::expected<std::vector<MemoryItem>, MemoryError> MemoryIndex::search(const std::string& text,
                                                                        const std::string& assistant, int64_t limit,
                                                                        bool conversations) {
  auto query = memorywords::match(text);
  if (!query) return std::vector<MemoryItem>{};
  std::vector<MemoryItem> out;
  // One read transaction: the facts, the matches and the rows read all see the same file.
  auto done = transaction(m_db, [&]() -> std::expected<void, MemoryError> {
    if (auto fresh = freshFacts(); !fresh) return fresh;
    auto who = m_assistantNumbers.find(assistant);
    if (who == m_assistantNumbers.end() || limit == 0) return {};
    const int32_t whole = conversations ? 1 : 0;

    struct Match {
      double score;
      double created;
      int64_t rowid;
    };
    std::vector<Match> matches;
    auto ranked = rows(m_db, "SELECT rowid, bm25(words) FROM words WHERE words MATCH ?", {*query}, [&](sqlite3_stmt* s) {
      const int64_t rowid = lib().sqlite3_column_int64(s, 0);
      auto facts = m_facts.find(rowid);
      if (facts == m_facts.end() || facts->second.assistant != who->second || facts->second.whole != whole) return;
      matches.push_back({lib().sqlite3_column_double(s, 1), facts->second.created, rowid});
    });
    if (!ranked) return ranked;
    const auto better = [](const Match& a, const Match& b) {
      if (a.score != b.score) return a.score < b.score;
      if (a.created != b.created) return a.created > b.created;
      return a.rowid < b.rowid;
    };
    // A negative limit is no limit, as in SQL.
    const size_t kept = limit < 0 ? matches.size() : std::min(matches.size(), static_cast<size_t>(limit));
    std::partial_sort(matches.begin(), matches.begin() + static_cast<std::ptrdiff_t>(kept), matches.end(), better);
    matches.resize(kept);

    std::unordered_map<int64_t, std::string> texts;
    constexpr size_t kBatch = 500;
    for (size_t from = 0; from < matches.size(); from += kBatch) {
      const size_t to = std::min(matches.size(), from + kBatch);
      std::string sql = "SELECT rowid, json FROM items WHERE rowid IN (";
      std::vector<Value> ids;
      for (size_t i = from; i < to; ++i) {
        sql += i == from ? "?" : ", ?";
        ids.emplace_back(matches[i].rowid);
      }
      sql += ")";
      auto read = rows(m_db, sql, ids,
                       [&](sqlite3_stmt* s) { texts[lib().sqlite3_column_int64(s, 0)] = columnText(s, 1); });
      if (!read) return read;
    }
    for (const auto& match : matches) {
      auto json = JSONValue::parse(texts[match.rowid]);
      if (!json) continue;
      if (auto item = MemoryItem::fromJSON(*json)) out.push_back(std::move(*item));
    }
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return out;
}

std::expected<std::vector<MemoryItem>, MemoryError> MemoryIndex::list(const std::string& assistant,
                                                                      std::optional<Range> range, int64_t limit,
                                                                      bool conversations) {
  return items(m_db,
               "SELECT json FROM items WHERE assistant = ? AND whole = ? AND created >= ? AND created <= ? "
               "ORDER BY created DESC LIMIT ?",
               {assistant, int64_t{conversations ? 1 : 0}, range ? seconds(range->first) : kLowest,
                range ? seconds(range->second) : kHighest, limit});
}

std::expected<std::vector<MemoryItem>, MemoryError> MemoryIndex::held(const std::vector<std::string>& ids) {
  std::vector<MemoryItem> out;
  for (const std::string& id : ids) {
    auto found = items(m_db, "SELECT json FROM items WHERE id = ?", {id});
    if (!found) return std::unexpected(found.error());
    for (MemoryItem& item : *found) out.push_back(std::move(item));
  }
  return out;
}

std::expected<std::vector<MemoryItem>, MemoryError> MemoryIndex::pinned(const std::string& assistant) {
  return items(m_db, "SELECT json FROM items WHERE assistant = ? AND pinned = 1 ORDER BY created", {assistant});
}

std::expected<std::vector<MemoryItem>, MemoryError> MemoryIndex::due(MemoryDate date) {
  return items(m_db, "SELECT json FROM items WHERE remind IS NOT NULL AND remind <= ? ORDER BY remind",
               {seconds(date)});
}

std::expected<std::vector<MemoryItem>, MemoryError> MemoryIndex::ahead(MemoryDate date,
                                                                       const std::vector<std::string>& assistants,
                                                                       int64_t limit) {
  if (assistants.empty() || limit <= 0) return std::vector<MemoryItem>{};
  // Placeholders only: every value is bound.
  std::string in;
  std::string order;
  std::vector<Value> values{seconds(date)};
  for (size_t i = 0; i < assistants.size(); ++i) {
    in += i == 0 ? "?" : ", ?";
    values.emplace_back(assistants[i]);
  }
  for (size_t i = 0; i < assistants.size(); ++i) {
    order += " WHEN ? THEN " + std::to_string(i);
    values.emplace_back(assistants[i]);
  }
  values.emplace_back(limit);
  auto found = items(m_db,
                     "SELECT json FROM items WHERE remind IS NOT NULL AND remind > ? AND whole = 0 AND assistant IN (" +
                         in + ") ORDER BY remind, CASE assistant" + order + " END, created DESC LIMIT ?",
                     values);
  // Distinct microseconds stay distinct as seconds in a double; the item's own date has the last word.
  if (found) std::erase_if(*found, [&](const MemoryItem& item) { return !item.remindAt || *item.remindAt <= date; });
  return found;
}

}  // namespace tovik
