/*
 * Wraps SQLite's C handles in owning objects that return errors as values. Connection::open yields
 * a connection, prepare compiles SQL into a Statement, and the caller then binds parameters,
 * steps, and reads columns while step returns true. A Statement also holds the database handle,
 * because SQLite keeps error details there and not on the statement.
 */
#include "kelvo/storage/connection.h"

#include <sqlite3.h>

namespace kelvo::storage {
namespace {

// With a handle, rc is ignored and the extended code is read from it: a unique violation gives
// 2067, not the plain 19. Call this before anything else runs on the handle, or it describes the
// wrong call.
SqliteError error_of(sqlite3* db, int rc) {
  // The handle's message belongs to its last call; fall back to the code's text.
  const char* text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return SqliteError{db != nullptr ? sqlite3_extended_errcode(db) : rc, text ? text : ""};
}

}  // namespace

void Statement::Finalizer::operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }

SqliteResult<void> Statement::check(int rc) const {
  if (rc == SQLITE_OK) return {};
  return Unexpected(error_of(db_, rc));
}

SqliteResult<void> Statement::bind(int index, std::int64_t value) {
  return check(sqlite3_bind_int64(stmt_.get(), index, value));
}
SqliteResult<void> Statement::bind(int index, double value) {
  return check(sqlite3_bind_double(stmt_.get(), index, value));
}
// Parameter indexes start at 1. SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may die
// once this returns. A view with a null data pointer binds SQL NULL, not an empty string.
SqliteResult<void> Statement::bind(int index, std::string_view text) {
  return check(sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT,
                                   SQLITE_UTF8));
}
SqliteResult<void> Statement::bind(int index, std::span<const std::uint8_t> blob) {
  return check(sqlite3_bind_blob64(stmt_.get(), index, blob.data(), blob.size(), SQLITE_TRANSIENT));
}
SqliteResult<void> Statement::bind_null(int index) {
  return check(sqlite3_bind_null(stmt_.get(), index));
}

SqliteResult<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return Unexpected(error_of(db_, rc));
}

// The result of sqlite3_reset is dropped because it only repeats the error of the last step.
// Resetting alone keeps the bound values, so they are cleared to stop one run's parameters leaking
// into the next.
void Statement::reset() {
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
}

bool Statement::column_is_null(int index) const {
  return sqlite3_column_type(stmt_.get(), index) == SQLITE_NULL;
}
std::int64_t Statement::column_int64(int index) const {
  return sqlite3_column_int64(stmt_.get(), index);
}
double Statement::column_double(int index) const {
  return sqlite3_column_double(stmt_.get(), index);
}
std::string Statement::column_text(int index) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), index));
  // Ask for the size after the text: fetching text may convert the value and change its length.
  // Using the size also keeps embedded NUL bytes.
  const int size = sqlite3_column_bytes(stmt_.get(), index);
  return text ? std::string(text, static_cast<std::size_t>(size)) : std::string();
}
// Points into SQLite's own memory, so it is valid only until the next step, reset or finalize, or
// a conversion of the same column. Use column_text to keep the value.
std::string_view Statement::column_text_view(int index) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), index));
  const int size = sqlite3_column_bytes(stmt_.get(), index);
  return text ? std::string_view(text, static_cast<std::size_t>(size)) : std::string_view();
}
std::vector<std::uint8_t> Statement::column_blob(int index) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_.get(), index));
  const int size = sqlite3_column_bytes(stmt_.get(), index);
  // A zero-length blob also comes back as a null pointer, so it looks the same as NULL here;
  // column_is_null tells them apart.
  return data ? std::vector<std::uint8_t>(data, data + size) : std::vector<std::uint8_t>();
}

// Unlike sqlite3_close, the v2 call accepts unfinalized statements and puts off freeing the handle
// until the last one is finalized.
void Connection::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

SqliteResult<Connection> Connection::open(const std::filesystem::path& file, Mode mode) {
  // NOMUTEX leaves out SQLite's per-connection lock, so a connection and its statements must not
  // be used by two threads at once.
  const int flags =
      SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX |
      (mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
  Connection connection(raw);  // owns the handle even when opening failed
  if (rc != SQLITE_OK) return Unexpected(error_of(raw, rc));
  sqlite3_extended_result_codes(raw, 1);
  return connection;
}

SqliteError Connection::last_error(int rc) const { return error_of(db_.get(), rc); }

// Runs the statements in turn and stops at the first error; earlier ones keep their effect unless
// a transaction is rolled back. Result rows are discarded.
SqliteResult<void> Connection::execute_batch(const std::string& sql) {
  const int rc = sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return Unexpected(last_error(rc));
  return {};
}

// Only the first statement in sql is compiled; text after it is ignored.
SqliteResult<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const int rc =
      sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return Unexpected(last_error(rc));
  }
  return Statement(db_.get(), stmt);
}

SqliteResult<std::int64_t> Connection::query_int64(std::string_view sql) {
  auto stmt = prepare(sql);
  if (!stmt) return Unexpected(std::move(stmt).error());
  auto row = stmt->step();
  if (!row) return Unexpected(std::move(row).error());
  // No row is an error with code SQLITE_DONE, while a NULL in the first column reads as 0.
  if (!*row) return Unexpected(SqliteError{SQLITE_DONE, "query returned no rows"});
  return stmt->column_int64(0);
}

// Both values belong to the connection, so read them before another write runs on it.
std::int64_t Connection::changes() const { return sqlite3_changes64(db_.get()); }
std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_.get()); }

}  // namespace kelvo::storage
