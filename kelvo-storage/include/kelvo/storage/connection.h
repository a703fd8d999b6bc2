#pragma once
// One SQLite connection and its prepared statements, owned RAII-style. A
// connection is used by one thread at a time (it is opened without SQLite's
// per-connection mutex).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/storage/storage_error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kelvo::storage {

template <class T>
using SqliteResult = Expected<T, SqliteError>;

class Statement {
 public:
  Statement(Statement&&) noexcept = default;
  Statement& operator=(Statement&&) noexcept = default;

  // Parameters are numbered from 1, as ?1, ?2 … in the SQL text.
  SqliteResult<void> bind(int index, std::int64_t value);
  SqliteResult<void> bind(int index, double value);
  SqliteResult<void> bind(int index, std::string_view text);
  SqliteResult<void> bind(int index, std::span<const std::uint8_t> blob);
  SqliteResult<void> bind_null(int index);

  // True when a row is ready, false when the statement is done.
  SqliteResult<bool> step();
  void reset();

  bool column_is_null(int index) const;
  std::int64_t column_int64(int index) const;
  double column_double(int index) const;
  std::string column_text(int index) const;
  // The text in place: valid until the statement steps, resets or reads the column otherwise.
  std::string_view column_text_view(int index) const;
  std::vector<std::uint8_t> column_blob(int index) const;

 private:
  friend class Connection;
  struct Finalizer {
    void operator()(sqlite3_stmt* stmt) const;
  };
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  SqliteResult<void> check(int rc) const;

  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
};

class Connection {
 public:
  enum class Mode { ReadWriteCreate, ReadOnly };

  // URI file names are allowed; the file is created in ReadWriteCreate mode.
  static SqliteResult<Connection> open(const std::filesystem::path& file, Mode mode);

  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;

  // Runs every statement of `sql` in turn, discarding rows.
  SqliteResult<void> execute_batch(const std::string& sql);
  SqliteResult<Statement> prepare(std::string_view sql);
  // The first column of the first row of a query, as an integer.
  SqliteResult<std::int64_t> query_int64(std::string_view sql);

  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  // The underlying handle, for the few SQLite calls this class does not wrap.
  sqlite3* handle() const { return db_.get(); }

 private:
  struct Closer {
    void operator()(sqlite3* db) const;
  };
  explicit Connection(sqlite3* db) : db_(db) {}
  SqliteError last_error(int rc) const;

  std::unique_ptr<sqlite3, Closer> db_;
};

// The error of a failed statement, as the Database variant with a prefix:
// database_error("Failed to init notes table: ", e).
inline StorageError database_error(std::string_view prefix, const SqliteError& error) {
  return StorageError::database(std::string(prefix) + error.display());
}

}  // namespace kelvo::storage
