/*
 * Imports rows into the search index tables and offers two helpers, a table check and a copy of
 * the database to a file. add_new_rows opens the transaction and add_in_transaction fills and
 * commits it; an error on the way leads back to a rollback, so an import is stored whole or not at
 * all.
 */
#include "kelvo/storage/search_index.h"
#include "statements.h"

namespace kelvo::storage::search_index {

namespace {

StorageError sqlite_error(SqliteError error) { return StorageError::sqlite(std::move(error)); }

// Inserts each row unless its key is stored, then checks that it is.
Expected<void, StorageError> add_in_transaction(Connection& connection,
                                                const std::vector<ItemRow>& items,
                                                const std::vector<std::string>& favorites) {
  for (const auto& row : items) {
    // A stored row with the same id wins and its data is not updated.
    auto inserted = run_with_text(
        connection, "INSERT OR IGNORE INTO search_items (id, category, data) VALUES (?1, ?2, ?3)",
        {row.id, row.category, row.data});
    if (!inserted) return Unexpected(sqlite_error(std::move(inserted).error()));
    // OR IGNORE also skips a row that breaks a NOT NULL or CHECK rule, without an error. Looking
    // the id up again turns such a silent loss into a failure.
    auto there =
        query_exists(connection, "SELECT EXISTS(SELECT 1 FROM search_items WHERE id=?1)", row.id);
    if (!there) return Unexpected(sqlite_error(std::move(there).error()));
    if (!*there)
      return Unexpected(StorageError::database("Legacy item import verification failed"));
  }
  for (const auto& id : favorites) {
    auto inserted = run_with_text(
        connection, "INSERT OR IGNORE INTO search_favorites (object_id) VALUES (?1)", {id});
    if (!inserted) return Unexpected(sqlite_error(std::move(inserted).error()));
    auto there = query_exists(
        connection, "SELECT EXISTS(SELECT 1 FROM search_favorites WHERE object_id=?1)", id);
    if (!there) return Unexpected(sqlite_error(std::move(there).error()));
    if (!*there)
      return Unexpected(StorageError::database("Legacy favorite import verification failed"));
  }
  // The commit happens here so that its failure also reaches the rollback in add_new_rows.
  if (auto committed = connection.execute_batch("COMMIT"); !committed) {
    return Unexpected(sqlite_error(std::move(committed).error()));
  }
  return {};
}

}  // namespace

// Matches tables only, not views or indexes, and compares the name exactly.
Expected<bool, StorageError> has_table(Connection& connection, std::string_view table) {
  auto exists = query_exists(
      connection, "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1)",
      table);
  if (!exists) return Unexpected(sqlite_error(std::move(exists).error()));
  return *exists;
}

Expected<void, StorageError> add_new_rows(Connection& connection, const std::vector<ItemRow>& items,
                                          const std::vector<std::string>& favorites) {
  // DEFERRED takes no lock until the first statement needs one. SQLite refuses BEGIN inside an
  // open transaction, so the caller must not hold one.
  if (auto begun = connection.execute_batch("BEGIN DEFERRED"); !begun) {
    return Unexpected(sqlite_error(std::move(begun).error()));
  }
  auto added = add_in_transaction(connection, items, favorites);
  // The rollback's own result is dropped so that the caller sees the error that caused it.
  if (!added) static_cast<void>(connection.execute_batch("ROLLBACK"));
  return added;
}

// SQLite requires that the target file is absent or empty, and refuses VACUUM inside a
// transaction.
Expected<void, StorageError> copy_into(Connection& connection, std::string_view file) {
  if (auto copied = run_with_text(connection, "VACUUM INTO ?1", {file}); !copied) {
    return Unexpected(sqlite_error(std::move(copied).error()));
  }
  return {};
}

}  // namespace kelvo::storage::search_index
