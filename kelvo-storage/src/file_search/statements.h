#pragma once
// Running the file search tables' statements: SQLite's error as it is.

#include <cstdint>
#include <string_view>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/storage/connection.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo::storage::file_search {

// Binds the arguments in order and runs a statement that returns no rows;
// the changed row count.
template <class... Args>
Expected<std::int64_t, StorageError> run(Connection& connection, std::string_view sql,
                                         const Args&... args) {
  auto statement = connection.prepare(sql);
  if (!statement) return Unexpected(StorageError::sqlite(statement.error()));
  int index = 0;
  SqliteResult<void> bound;
  ((bound = bound ? statement->bind(++index, args) : bound), ...);
  if (!bound) return Unexpected(StorageError::sqlite(bound.error()));
  if (auto stepped = statement->step(); !stepped)
    return Unexpected(StorageError::sqlite(stepped.error()));
  return connection.changes();
}

// Every row of a statement without arguments, each made by `read(statement)`.
template <class Row, class Read>
Expected<std::vector<Row>, StorageError> rows_of(Connection& connection, std::string_view sql,
                                                 Read read) {
  auto statement = connection.prepare(sql);
  if (!statement) return Unexpected(StorageError::sqlite(statement.error()));
  std::vector<Row> rows;
  for (;;) {
    auto more = statement->step();
    if (!more) return Unexpected(StorageError::sqlite(more.error()));
    if (!*more) break;
    rows.push_back(read(*statement));
  }
  return rows;
}

}  // namespace kelvo::storage::file_search
