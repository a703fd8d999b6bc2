/*
 * Stores, lists and removes script directory paths in the script_directories table, which must
 * already exist. The functions keep no state of their own: each prepares a statement, binds its
 * values, steps it and turns an SQLite error into a prefixed storage error.
 */
#include "kelvo/storage/script_directories.h"

#include <algorithm>

#include "kelvo/base/clock.h"
#include "kelvo/storage/connection.h"

namespace kelvo::storage::script_directories {

StorageResult add(Connection& connection, const Clock& clock, const std::string& path) {
  constexpr std::string_view kFailure = "Failed to add script directory: ";
  // Adding a stored path again succeeds without a change, so it keeps its first added_at and its
  // place in the list.
  auto statement = connection.prepare(
      "INSERT OR IGNORE INTO script_directories (path, added_at) VALUES (?1, ?2)");
  if (!statement) return Unexpected(database_error(kFailure, statement.error()));
  if (auto bound = statement->bind(1, std::string_view(path)); !bound)
    return Unexpected(database_error(kFailure, bound.error()));
  // A clock reading before the epoch is stored as 0, for example -5 becomes 0.
  if (auto bound = statement->bind(2, std::max<std::int64_t>(clock.wall_millis(), 0)); !bound)
    return Unexpected(database_error(kFailure, bound.error()));
  if (auto stepped = statement->step(); !stepped)
    return Unexpected(database_error(kFailure, stepped.error()));
  return {};
}

Expected<std::vector<std::string>, StorageError> list(Connection& connection) {
  auto statement = connection.prepare("SELECT path FROM script_directories ORDER BY added_at ASC");
  if (!statement)
    return Unexpected(database_error("Failed to list script directories: ", statement.error()));
  std::vector<std::string> paths;
  while (true) {
    auto row = statement->step();
    if (!row)
      return Unexpected(database_error("Failed to read script directory row: ", row.error()));
    // A step without a row marks the end; an empty table gives an empty vector.
    if (!*row) break;
    paths.push_back(statement->column_text(0));
  }
  return paths;
}

StorageResult remove(Connection& connection, const std::string& path) {
  constexpr std::string_view kFailure = "Failed to remove script directory: ";
  auto statement = connection.prepare("DELETE FROM script_directories WHERE path = ?1");
  if (!statement) return Unexpected(database_error(kFailure, statement.error()));
  if (auto bound = statement->bind(1, std::string_view(path)); !bound)
    return Unexpected(database_error(kFailure, bound.error()));
  // Deleting a path that is not stored matches no row and still succeeds.
  if (auto stepped = statement->step(); !stepped)
    return Unexpected(database_error(kFailure, stepped.error()));
  return {};
}

}  // namespace kelvo::storage::script_directories
