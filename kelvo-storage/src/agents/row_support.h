#pragma once
// What the agents store's row files share: the failure of a SQLite call, the
// binding of optional values and the reading of optional columns.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/storage/connection.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo::storage::agents::rows {

inline StorageError failure(const SqliteError& error) {
  return StorageError::database(error.display());
}

template <class T>
Expected<T, StorageError> checked(SqliteResult<T> result) {
  if (!result) return Unexpected(failure(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

inline SqliteResult<void> bind_optional(Statement& statement, int index,
                                        const std::optional<std::string>& value) {
  return value ? statement.bind(index, std::string_view(*value)) : statement.bind_null(index);
}

inline SqliteResult<void> bind_optional(Statement& statement, int index,
                                        const std::optional<std::int64_t>& value) {
  return value ? statement.bind(index, *value) : statement.bind_null(index);
}

inline std::optional<std::string> optional_text(const Statement& statement, int column) {
  if (statement.column_is_null(column)) return std::nullopt;
  return statement.column_text(column);
}

inline std::optional<std::int64_t> optional_int64(const Statement& statement, int column) {
  if (statement.column_is_null(column)) return std::nullopt;
  return statement.column_int64(column);
}

// Binds each (index, result) and fails on the first refusal.
inline Expected<void, StorageError> all_bound(std::initializer_list<SqliteResult<void>> bound) {
  for (const auto& result : bound)
    if (!result) return Unexpected(failure(result.error()));
  return {};
}

// Runs a prepared write to its end.
inline Expected<void, StorageError> finish_write(Statement& statement) {
  auto done = statement.step();
  if (!done) return Unexpected(failure(done.error()));
  return {};
}

inline StorageError thread_not_found(std::string_view id) {
  return StorageError::not_found("thread '" + std::string(id) + "' not found");
}

}  // namespace kelvo::storage::agents::rows
