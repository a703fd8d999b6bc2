/*
 * Stores extension preferences in SQLite, keyed by extension, command and key, with some values
 * encrypted under a data key. Writes go through set, which looks at the stored row to decide
 * whether a plain value may stay plain; get and get_all_for_extension decrypt on the way out.
 * import_all runs get and set for each row inside one transaction, and export_all hands out plain
 * rows alone, so encrypted values travel in neither direction. The listing queries share one
 * column list, which read_rows reads by position.
 */
#include "kelvo/storage/extension_preferences.h"

#include "extension_data/statements.h"
#include "kelvo/base/log.h"
#include "kelvo/storage/connection.h"
#include "transaction.h"

namespace kelvo::storage::extension_preferences {

namespace {

using extension_data::execute;
using extension_data::prepare_bound;

constexpr std::string_view kSetFailure = "Failed to set preference: ";
// Column 6 is a check that SQLite computes per row: 1 when the other columns have the expected
// storage types, else 0, as for a NULL command_id, whose typeof is 'null'. read_rows relies on
// this column order, and callers append their WHERE clause with a leading space.
constexpr std::string_view kColumns =
    "SELECT extension_id, command_id, key, value, is_encrypted, updated_at, "
    "typeof(extension_id) = 'text' AND typeof(command_id) = 'text' AND typeof(key) = 'text' "
    "AND typeof(value) = 'text' AND typeof(is_encrypted) = 'integer' "
    "AND typeof(updated_at) = 'integer' FROM extension_preferences";

// A preference that belongs to the whole extension is stored with command_id ''. With NULL,
// "command_id = ?2" would match nothing and ON CONFLICT would see no clash. The view borrows from
// command_id, which must outlive it.
std::string_view scope_of(const std::optional<std::string>& command_id) {
  // "" rather than a null view: a view without data binds as SQL NULL.
  return command_id ? std::string_view(*command_id) : std::string_view("");
}

// The rows of a listing query; unreadable rows are left out and a failure
// while stepping ends the list, both silently.
std::vector<PreferenceRow> read_rows(Statement& statement, bool first_row) {
  std::vector<PreferenceRow> rows;
  // The caller has already taken the first step, so the statement may be sitting on a row;
  // stepping before reading would lose it.
  for (bool more = first_row; more;) {
    if (statement.column_int64(6) != 0) {
      PreferenceRow row{statement.column_text(0),       statement.column_text(1),
                        statement.column_text(2),       statement.column_text(3),
                        statement.column_int64(4) != 0, statement.column_int64(5)};
      // Undoes scope_of: the stored '' becomes "no command" again.
      if (row.command_id->empty()) row.command_id.reset();
      rows.push_back(std::move(row));
    }
    auto next = statement.step();
    more = next && *next;
  }
  return rows;
}

void log_undecryptable(const std::string& extension_id, const std::string& key,
                       const StorageError& error, std::string_view outcome) {
  log_debug("ext_prefs", "ext_prefs decrypt failed (extension_id=" + extension_id + ", key=" + key +
                             "): " + error.message() + "; " + std::string(outcome));
}

}  // namespace

// Encryption sticks to a row. If "token" is stored encrypted and set is called with encrypt =
// false, the first upsert changes 0 rows, and control falls through to the second, which stores
// the new value sealed. Only deleting the row lets the key become plain again.
Expected<void, StorageError> set(Connection& connection, const Clock& clock,
                                 const std::string& extension_id,
                                 const std::optional<std::string>& command_id,
                                 const std::string& key, const std::string& value, bool encrypt,
                                 DataKeyView data_key) {
  // Left open at the end so that the plain write can append a condition to the DO UPDATE part. The
  // conflict target needs a unique index over the same three columns.
  constexpr std::string_view kUpsert =
      "INSERT INTO extension_preferences "
      "(extension_id, command_id, key, value, is_encrypted, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(extension_id, command_id, key) DO UPDATE SET "
      "value = excluded.value, is_encrypted = excluded.is_encrypted, "
      "updated_at = excluded.updated_at";
  const std::int64_t now = extension_data::millis_since_epoch(clock);
  if (!encrypt) {
    // A plain write lands only on a missing or plain row; an encrypted row
    // takes the value encrypted below instead.
    auto written = execute(
        connection, std::string(kUpsert) + " WHERE extension_preferences.is_encrypted = 0",
        {extension_id, scope_of(command_id), key, value, std::int64_t{0}, now}, kSetFailure);
    if (!written) return Unexpected(std::move(written).error());
    // An insert or an update of a plain row counts as a change; zero means that the row exists and
    // is encrypted.
    if (*written > 0) return {};
  }
  // Sealing comes before the write, so a failing cipher leaves the stored row as it was.
  auto sealed = crypto::cipher::encrypt(value, data_key);
  if (!sealed) return Unexpected(std::move(sealed).error());
  // Without the extra condition this also overwrites a plain row and turns its flag to 1.
  auto written = execute(connection, kUpsert,
                         {extension_id, scope_of(command_id), key, *sealed, std::int64_t{1}, now},
                         kSetFailure);
  if (!written) return Unexpected(std::move(written).error());
  return {};
}

// Answers the value and whether it was stored encrypted. A missing row and a value that doesn't
// decrypt both give an empty optional, so import_all treats them alike; only database failures are
// errors.
Expected<std::optional<std::pair<std::string, bool>>, StorageError> get(
    Connection& connection, const std::string& extension_id,
    const std::optional<std::string>& command_id, const std::string& key, DataKeyView data_key) {
  using Found = std::optional<std::pair<std::string, bool>>;
  constexpr std::string_view kFailure = "Failed to get preference: ";
  auto statement = prepare_bound(connection,
                                 "SELECT value, is_encrypted FROM extension_preferences "
                                 "WHERE extension_id = ?1 AND command_id = ?2 AND key = ?3",
                                 {extension_id, scope_of(command_id), key}, kFailure);
  if (!statement) return Unexpected(std::move(statement).error());
  auto row = statement->step();
  if (!row) return Unexpected(database_error(kFailure, row.error()));
  if (!*row) return Found();
  std::string value = statement->column_text(0);
  if (statement->column_int64(1) == 0) return Found(std::pair{std::move(value), false});
  auto plain = crypto::cipher::decrypt(value, data_key);
  if (!plain) {
    log_undecryptable(extension_id, key, plain.error(), "treating as missing");
    return Found();
  }
  return Found(std::pair{std::move(*plain), true});
}

Expected<std::vector<PreferenceRow>, StorageError> get_all_for_extension(
    Connection& connection, const std::string& extension_id, DataKeyView data_key) {
  auto statement = connection.prepare(std::string(kColumns) + " WHERE extension_id = ?1");
  if (!statement)
    return Unexpected(database_error("Failed to prepare prefs query: ", statement.error()));
  constexpr std::string_view kQueryFailure = "Failed to query prefs: ";
  if (auto bound = statement->bind(1, std::string_view(extension_id)); !bound)
    return Unexpected(database_error(kQueryFailure, bound.error()));
  // Stepped here and not in read_rows, so that a query that fails to start reaches the caller as
  // an error instead of an empty list.
  auto first = statement->step();
  if (!first) return Unexpected(database_error(kQueryFailure, first.error()));
  std::vector<PreferenceRow> rows;
  for (auto& row : read_rows(*statement, *first)) {
    if (row.is_encrypted) {
      auto plain = crypto::cipher::decrypt(row.value, data_key);
      if (!plain) {
        log_undecryptable(row.extension_id, row.key, plain.error(), "dropping row");
        // One value that doesn't open must not hide the extension's other preferences.
        continue;
      }
      // is_encrypted stays true although the value is now plain text: the flag tells how the row
      // is stored, not what this copy holds.
      row.value = std::move(*plain);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Needs no data key, because the query leaves encrypted rows out; the result doesn't tell how many
// there were.
Expected<std::vector<PreferenceRow>, StorageError> export_all(Connection& connection) {
  auto statement = connection.prepare(std::string(kColumns) + " WHERE is_encrypted = 0");
  if (!statement)
    return Unexpected(database_error("Failed to prepare export query: ", statement.error()));
  auto first = statement->step();
  if (!first) return Unexpected(database_error("Failed to query export: ", first.error()));
  return read_rows(*statement, *first);
}

Expected<ImportCounts, StorageError> import_all(Connection& connection, const Clock& clock,
                                                const std::vector<PreferenceRow>& rows, bool merge,
                                                DataKeyView data_key) {
  constexpr std::string_view kTransactionFailure = "Failed to import preferences: ";
  // BEGIN IMMEDIATE takes the write lock at once, so no other connection can change a row between
  // the get and the set below. The early returns leave without reaching commit.
  Transaction transaction(connection, "BEGIN IMMEDIATE");
  if (auto begun = transaction.begin(); !begun)
    return Unexpected(database_error(kTransactionFailure, begun.error()));
  ImportCounts counts;
  for (const auto& row : rows) {
    // Skipped with or without merge, since the value can't be stored as plain text.
    if (row.is_encrypted) {
      ++counts.items_skipped;
      continue;
    }
    // Must run before set, as its answer decides both the merge and the counter. If the input
    // holds the same new key twice, the first is added; the second then finds it and is skipped
    // under merge, or counted as updated without it.
    auto stored = get(connection, row.extension_id, row.command_id, row.key, data_key);
    if (!stored) return Unexpected(std::move(stored).error());
    if (*stored && merge) {
      ++counts.items_skipped;
      continue;
    }
    // Asks for a plain write, yet set still seals the value where the stored row is encrypted. The
    // time comes from the clock, not from the imported row's updated_at.
    auto written = set(connection, clock, row.extension_id, row.command_id, row.key, row.value,
                       false, data_key);
    if (!written) return Unexpected(std::move(written).error());
    ++(*stored ? counts.items_updated : counts.items_added);
  }
  if (auto committed = transaction.commit(); !committed)
    return Unexpected(database_error(kTransactionFailure, committed.error()));
  return counts;
}

// Removes the extension's rows of every command scope, encrypted ones included, and answers how
// many went.
Expected<std::uint64_t, StorageError> clear(Connection& connection,
                                            const std::string& extension_id) {
  auto removed = execute(connection, "DELETE FROM extension_preferences WHERE extension_id = ?1",
                         {extension_id}, "Failed to clear preferences: ");
  if (!removed) return Unexpected(std::move(removed).error());
  return static_cast<std::uint64_t>(*removed);
}

}  // namespace kelvo::storage::extension_preferences
