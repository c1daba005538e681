#pragma once
// SQLite, opened when the first index is opened rather than at start: the launch before the
// tray icon needs no index. Only the word index uses it. Thread-safe.

#include <optional>
#include <string>

#include <sqlite3.h>

namespace tovik {

class LazyLibrary;

// The SQLite functions the index calls, named as the library names them.
struct SQLiteFunctions {
  decltype(&::sqlite3_open_v2) sqlite3_open_v2;
  decltype(&::sqlite3_close) sqlite3_close;
  decltype(&::sqlite3_errmsg) sqlite3_errmsg;
  decltype(&::sqlite3_exec) sqlite3_exec;
  decltype(&::sqlite3_prepare_v2) sqlite3_prepare_v2;
  decltype(&::sqlite3_finalize) sqlite3_finalize;
  decltype(&::sqlite3_step) sqlite3_step;
  decltype(&::sqlite3_bind_blob) sqlite3_bind_blob;
  decltype(&::sqlite3_bind_text) sqlite3_bind_text;
  decltype(&::sqlite3_bind_double) sqlite3_bind_double;
  decltype(&::sqlite3_bind_int64) sqlite3_bind_int64;
  decltype(&::sqlite3_bind_null) sqlite3_bind_null;
  decltype(&::sqlite3_column_blob) sqlite3_column_blob;
  decltype(&::sqlite3_column_bytes) sqlite3_column_bytes;
  decltype(&::sqlite3_column_double) sqlite3_column_double;
  decltype(&::sqlite3_column_int64) sqlite3_column_int64;
  decltype(&::sqlite3_last_insert_rowid) sqlite3_last_insert_rowid;
};

// The system's SQLite, opened on the first call; null when it cannot be opened or lacks a
// function (logged once; `sqliteFailure()` says why).
const SQLiteFunctions* sqlite();
[[nodiscard]] std::string sqliteFailure();

// Fills a table from `library`; nullopt when it does not load or lacks a function.
std::optional<SQLiteFunctions> resolveSQLite(LazyLibrary& library);

}  // namespace tovik
