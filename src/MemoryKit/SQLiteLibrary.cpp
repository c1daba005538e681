/*
 * Looks up the SQLite functions by name in the system's shared library and keeps them in one table
 * for the whole process, filled on first use.
 */
#include "MemoryKit/SQLiteLibrary.h"

#include "AssistantCore/LazyLibrary.h"

namespace tovik {

namespace {

LazyLibrary& systemSQLite() {
  // One shared object, so sqliteFailure() reports on the same library that sqlite() tried to load.
  static LazyLibrary library({"libsqlite3.so.0"});
  return library;
}

}  // namespace

std::optional<SQLiteFunctions> resolveSQLite(LazyLibrary& l) {
  SQLiteFunctions s{};
  const bool found = l.resolveAll(
      s.sqlite3_open_v2, "sqlite3_open_v2", s.sqlite3_close, "sqlite3_close", s.sqlite3_errmsg, "sqlite3_errmsg",
      s.sqlite3_exec, "sqlite3_exec", s.sqlite3_prepare_v2, "sqlite3_prepare_v2", s.sqlite3_finalize,
      "sqlite3_finalize", s.sqlite3_step, "sqlite3_step", s.sqlite3_bind_blob, "sqlite3_bind_blob",
      s.sqlite3_bind_text, "sqlite3_bind_text", s.sqlite3_bind_double, "sqlite3_bind_double", s.sqlite3_bind_int64,
      "sqlite3_bind_int64", s.sqlite3_bind_null, "sqlite3_bind_null", s.sqlite3_column_blob, "sqlite3_column_blob",
      s.sqlite3_column_bytes, "sqlite3_column_bytes", s.sqlite3_column_double, "sqlite3_column_double",
      s.sqlite3_column_int64, "sqlite3_column_int64", s.sqlite3_last_insert_rowid, "sqlite3_last_insert_rowid");
  // All or nothing: a caller never gets a table with some pointers unset.
  if (!found) return std::nullopt;
  return s;
}

const SQLiteFunctions* sqlite() {
  // The outcome is kept either way; after a failure later calls return null without trying again.
  static const std::optional<SQLiteFunctions> table = resolveSQLite(systemSQLite());
  return table ? &*table : nullptr;
}

std::string sqliteFailure() { return systemSQLite().failure(); }

}  // namespace tovik
