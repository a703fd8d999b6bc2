#include <sqlite3.h>

#include <string>

#include "kelvo/storage/browser_files.h"
#include "text_contains.h"

namespace kelvo::storage::browser_files {

namespace {

constexpr int kBusyTimeoutMs = 5000;

// A sort that outgrows the page cache (a search without a limit) stays in
// memory: it would put the user's history rows into the shared temporary
// folder, and spilling is slower besides.
constexpr const char* kReadSettings = "PRAGMA temp_store = MEMORY;";

}  // namespace

Read<Connection> open_copy(const std::filesystem::path& file) {
  auto opened = Connection::open(file, Connection::Mode::ReadOnly);
  if (!opened) return Unexpected(opened.error().message);
  sqlite3* db = opened->handle();
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  if (sqlite3_busy_timeout(db, kBusyTimeoutMs) != SQLITE_OK)
    return Unexpected(std::string(sqlite3_errmsg(db)));
  if (sqlite3_exec(db, kReadSettings, nullptr, nullptr, nullptr) != SQLITE_OK)
    return Unexpected(std::string(sqlite3_errmsg(db)));
  if (register_text_contains(db) != SQLITE_OK) return Unexpected(std::string(sqlite3_errmsg(db)));
  return std::move(*opened);
}

}  // namespace kelvo::storage::browser_files
