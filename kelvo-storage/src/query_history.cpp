/*
 * Keeps the search queries a user ran in a SQLite table, newest first and without repeats.
 * Recording replaces an earlier row of the same text and trims the table in one transaction, while
 * listing and removing are single statements. The order rests on `sequence`, which the insert
 * leaves to the database.
 */
#include "kelvo/storage/query_history.h"

#include "kelvo/base/utf8.h"

namespace kelvo::storage::query_history {

namespace {

StorageError database_error(const SqliteError& error) {
  return storage::database_error("Query history: ", error);
}

// One step is enough: a DELETE or INSERT that returns no rows runs to its end in it.
SqliteResult<void> run_with_text(Connection& connection, std::string_view sql,
                                 std::string_view text) {
  auto statement = connection.prepare(sql);
  if (!statement) return Unexpected(std::move(statement).error());
  if (auto bound = statement->bind(1, text); !bound) return bound;
  auto stepped = statement->step();
  if (!stepped) return Unexpected(std::move(stepped).error());
  return {};
}

// Deleting first moves a repeated query to the top: after a, b, a the list reads a, b. The trim
// follows the insert so that the new row counts towards the limit.
SqliteResult<void> record_in_transaction(Connection& connection, std::string_view query) {
  if (auto deleted = run_with_text(connection, "DELETE FROM query_history WHERE query = ?1", query);
      !deleted)
    return deleted;
  if (auto inserted =
          run_with_text(connection, "INSERT INTO query_history (query) VALUES (?1)", query);
      !inserted)
    return inserted;
  return connection.execute_batch(
      "DELETE FROM query_history WHERE sequence NOT IN (SELECT sequence FROM query_history ORDER "
      "BY "
      "sequence DESC LIMIT " +
      std::to_string(kMaxEntries) + ")");
}

}  // namespace

Expected<std::vector<std::string>, StorageError> list(Connection& connection) {
  auto statement =
      connection.prepare("SELECT query FROM query_history ORDER BY sequence DESC LIMIT " +
                         std::to_string(kMaxEntries));
  if (!statement) return Unexpected(database_error(statement.error()));
  std::vector<std::string> queries;
  while (true) {
    auto row = statement->step();
    if (!row) return Unexpected(database_error(row.error()));
    if (!*row) break;
    queries.push_back(statement->column_text(0));
  }
  return queries;
}

// Must not be called inside an open transaction, since SQLite refuses a nested BEGIN.
Expected<void, StorageError> record(Connection& connection, std::string_view query) {
  // Skipped queries report success. Trimming serves this test only; the text is stored with its
  // outer spaces.
  if (utf8::trim_white_space(query).empty() || query.size() > kMaxQueryBytes) return {};
  // Taking the write lock at the start means concurrent recordings queue on
  // the busy time-out instead of failing when one upgrades a read.
  if (auto begun = connection.execute_batch("BEGIN IMMEDIATE"); !begun) {
    return Unexpected(database_error(begun.error()));
  }
  auto recorded = record_in_transaction(connection, query);
  if (recorded) recorded = connection.execute_batch("COMMIT");
  // A failed COMMIT comes here too, as it can leave the transaction open. The rollback's own
  // result is dropped so that the caller gets the first error.
  if (!recorded) {
    static_cast<void>(connection.execute_batch("ROLLBACK"));
    return Unexpected(database_error(recorded.error()));
  }
  return {};
}

// Succeeds as well when no row has this text.
Expected<void, StorageError> remove(Connection& connection, std::string_view query) {
  if (auto deleted = run_with_text(connection, "DELETE FROM query_history WHERE query = ?1", query);
      !deleted) {
    return Unexpected(database_error(deleted.error()));
  }
  return {};
}

}  // namespace kelvo::storage::query_history
