/*
 * Stores text values per extension and key, without an expiry. Every statement here names the
 * extension id, so one extension's calls do not touch another's rows. Writes and deletes go
 * through execute, which gives the changed row count, while reads step a bound statement
 * themselves. Each operation passes its own error prefix, which tells a failed read from a failed
 * write.
 */
#include "kelvo/storage/extension_kv.h"

#include "extension_data/statements.h"
#include "kelvo/storage/connection.h"

namespace kelvo::storage::extension_kv {

using extension_data::execute;
using extension_data::prepare_bound;

// There are three outcomes: an error, an empty optional when no row matches, and the value. A
// stored empty string comes back as a present value, so it stays distinct from a missing key.
Expected<std::optional<std::string>, StorageError> get(Connection& connection,
                                                       const std::string& extension_id,
                                                       const std::string& key) {
  constexpr std::string_view kFailure = "Failed to get kv: ";
  auto statement = prepare_bound(
      connection, "SELECT value FROM extension_storage WHERE extension_id = ?1 AND key = ?2",
      {extension_id, key}, kFailure);
  if (!statement) return Unexpected(std::move(statement).error());
  auto row = statement->step();
  if (!row) return Unexpected(database_error(kFailure, row.error()));
  // The outer test above asks whether the step failed; this inner one asks whether it produced a
  // row.
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(statement->column_text(0));
}

Expected<void, StorageError> set(Connection& connection, const std::string& extension_id,
                                 const std::string& key, const std::string& value) {
  auto written = execute(connection,
                         "INSERT OR REPLACE INTO extension_storage (extension_id, key, value) "
                         "VALUES (?1, ?2, ?3)",
                         {extension_id, key, value}, "Failed to set kv: ");
  if (!written) return Unexpected(std::move(written).error());
  return {};
}

// A key that is not there gives false and not an error, so removing twice is harmless: the first
// call answers true, the second false.
Expected<bool, StorageError> remove(Connection& connection, const std::string& extension_id,
                                    const std::string& key) {
  auto removed =
      execute(connection, "DELETE FROM extension_storage WHERE extension_id = ?1 AND key = ?2",
              {extension_id, key}, "Failed to delete kv: ");
  if (!removed) return Unexpected(std::move(removed).error());
  return *removed > 0;
}

// Answers how many entries were deleted; 0 means the extension had none.
Expected<std::uint64_t, StorageError> clear(Connection& connection,
                                            const std::string& extension_id) {
  auto removed = execute(connection, "DELETE FROM extension_storage WHERE extension_id = ?1",
                         {extension_id}, "Failed to clear kv: ");
  if (!removed) return Unexpected(std::move(removed).error());
  return static_cast<std::uint64_t>(*removed);
}

// Entries come back sorted by key, and an extension without rows gives an empty vector.
Expected<std::vector<KvEntry>, StorageError> get_all(Connection& connection,
                                                     const std::string& extension_id) {
  // The last column says whether the row reads as text, text.
  auto statement =
      prepare_bound(connection,
                    "SELECT key, value, typeof(key) = 'text' AND typeof(value) = 'text' "
                    "FROM extension_storage WHERE extension_id = ?1 ORDER BY key",
                    {extension_id}, "Failed to prepare kv query: ");
  if (!statement) return Unexpected(std::move(statement).error());
  std::vector<KvEntry> entries;
  auto row = statement->step();
  if (!row) return Unexpected(database_error("Failed to query kv: ", row.error()));
  for (; row && *row; row = statement->step()) {
    // SQLite can keep an integer or a blob in a column declared as text. For such a row the flag
    // is 0, and the row is left out instead of being converted.
    if (statement->column_int64(2) == 0) continue;
    entries.push_back({statement->column_text(0), statement->column_text(1)});
  }
  return entries;
}

}  // namespace kelvo::storage::extension_kv
