/*
 * Keeps text values per extension and key, each with an optional expiry in seconds since the
 * epoch; a NULL expiry never runs out. An entry is live while its expiry is not before the current
 * second. Reading treats an older row as missing and tries to delete it, while the prune sweeps
 * such rows for all extensions at once. Writing, removing and clearing do not look at the clock.
 */
#include "kelvo/storage/extension_cache.h"

#include <limits>

#include "extension_data/statements.h"
#include "kelvo/storage/connection.h"

namespace kelvo::storage::extension_cache {

using extension_data::execute;
using extension_data::prepare_bound;
using extension_data::seconds_since_epoch;

// The comparison is strict, in step with get: at second 100 a row expiring at 99 goes and one
// expiring at 100 stays.
Expected<std::uint64_t, StorageError> prune_all_expired(Connection& connection,
                                                        const Clock& clock) {
  auto removed = execute(
      connection, "DELETE FROM extension_cache WHERE expires_at IS NOT NULL AND expires_at < ?1",
      {seconds_since_epoch(clock)}, "Failed to prune cache: ");
  if (!removed) return Unexpected(std::move(removed).error());
  return static_cast<std::uint64_t>(*removed);
}

Expected<std::optional<std::string>, StorageError> get(Connection& connection, const Clock& clock,
                                                       const std::string& extension_id,
                                                       const std::string& key) {
  constexpr std::string_view kFailure = "Failed to get cache: ";
  // Read once, so that the test below and the delete judge the entry by the same moment.
  const std::int64_t now = seconds_since_epoch(clock);
  auto statement = prepare_bound(
      connection,
      "SELECT value, expires_at FROM extension_cache WHERE extension_id = ?1 AND key = ?2",
      {extension_id, key}, kFailure);
  if (!statement) return Unexpected(std::move(statement).error());
  auto row = statement->step();
  if (!row) return Unexpected(database_error(kFailure, row.error()));
  if (!*row) return std::optional<std::string>();
  // NULL has to be tested first, because SQLite reads it as the integer 0, which would look long
  // expired.
  if (statement->column_is_null(1) || statement->column_int64(1) >= now)
    return std::optional<std::string>(statement->column_text(0));
  // Ends the SELECT, which would otherwise hold its read transaction open during the delete.
  statement->reset();
  // The result is dropped on purpose: a failed delete still counts as a miss. The expiry condition
  // is repeated so that a fresh value stored by another connection in the meantime survives.
  static_cast<void>(execute(connection,
                            "DELETE FROM extension_cache WHERE extension_id = ?1 AND key = ?2 "
                            "AND expires_at IS NOT NULL AND expires_at < ?3",
                            {extension_id, key, now}, kFailure));
  return std::optional<std::string>();
}

Expected<void, StorageError> set(Connection& connection, const std::string& extension_id,
                                 const std::string& key, const std::string& value,
                                 std::optional<std::uint64_t> expires_at) {
  constexpr std::string_view kFailure = "Failed to set cache: ";
  extension_data::Param expiry = nullptr;
  if (expires_at) {
    // The column value is a signed 64-bit integer. An expiry of 2^63 would turn negative and count
    // as expired at once, so it is refused before anything is written.
    if (*expires_at > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return Unexpected(StorageError::database(std::string(kFailure) + "expiry " +
                                               std::to_string(*expires_at) +
                                               " does not fit a signed 64-bit integer"));
    }
    expiry = static_cast<std::int64_t>(*expires_at);
  }
  // Replacing swaps the whole row, so storing a key again without an expiry also drops its earlier
  // one.
  auto written = execute(connection,
                         "INSERT OR REPLACE INTO extension_cache "
                         "(extension_id, key, value, expires_at) VALUES (?1, ?2, ?3, ?4)",
                         {extension_id, key, value, expiry}, kFailure);
  if (!written) return Unexpected(std::move(written).error());
  return {};
}

// Answers whether a row was deleted; an expired row not yet pruned also gives true.
Expected<bool, StorageError> remove(Connection& connection, const std::string& extension_id,
                                    const std::string& key) {
  auto removed =
      execute(connection, "DELETE FROM extension_cache WHERE extension_id = ?1 AND key = ?2",
              {extension_id, key}, "Failed to delete cache: ");
  if (!removed) return Unexpected(std::move(removed).error());
  return *removed > 0;
}

Expected<std::uint64_t, StorageError> clear(Connection& connection,
                                            const std::string& extension_id) {
  auto removed = execute(connection, "DELETE FROM extension_cache WHERE extension_id = ?1",
                         {extension_id}, "Failed to clear cache: ");
  if (!removed) return Unexpected(std::move(removed).error());
  return static_cast<std::uint64_t>(*removed);
}

}  // namespace kelvo::storage::extension_cache
