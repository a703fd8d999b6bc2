/*
 * Keeps JSON values per extension and key as text in SQLite. set serialises a value and get and
 * get_all parse it back, so callers deal in kelvo::Json alone. JSON exceptions are caught at both
 * ends and, like SQLite's errors, returned as a StorageError.
 */
#include "kelvo/storage/extension_state.h"

#include "kelvo/base/field_writer.h"
#include "kelvo/base/json_parse.h"

namespace kelvo::storage::extension_state {

namespace {

// Makes a handler that puts a fixed prefix before SQLite's error. It captures only a view, so the
// prefix must outlive the handler; the string literals passed here do. The Unexpected it returns
// converts to whatever Expected type the calling function has.
auto failed(std::string_view prefix) {
  return [prefix](const SqliteError& e) { return Unexpected(database_error(prefix, e)); };
}

}  // namespace

KELVO_FIELDS_TO_JSON(StateEntry);

// An absent key is a success with an empty optional, which differs from a stored JSON null: that
// gives an optional holding null.
Expected<std::optional<kelvo::Json>, StorageError> get(Connection& connection,
                                                       std::string_view extension_id,
                                                       std::string_view key) {
  const auto fail = failed("Failed to get extension_state: ");
  auto statement = connection.prepare(
      "SELECT value_json FROM extension_state WHERE extension_id = ?1 AND key = ?2");
  if (!statement) return fail(statement.error());
  if (auto b = statement->bind(1, extension_id); !b) return fail(b.error());
  if (auto b = statement->bind(2, key); !b) return fail(b.error());
  auto row = statement->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<kelvo::Json>();
  try {
    // Text that doesn't parse is an error rather than a missing key, so the caller can't mistake
    // damaged state for none.
    return std::optional<kelvo::Json>(kelvo::parse_json(statement->column_text(0)));
  } catch (const kelvo::Json::exception& e) {
    return Unexpected(
        StorageError::database(std::string("Corrupt extension_state JSON: ") + e.what()));
  }
}

Expected<void, StorageError> set(Connection& connection, std::string_view extension_id,
                                 std::string_view key, const kelvo::Json& value,
                                 std::int64_t updated_at) {
  // Serialised before the database is touched, so a value that can't be dumped leaves the old
  // entry in place. Declared outside the try block because the statement below still needs the
  // text.
  std::string text;
  try {
    text = value.dump();
  } catch (const kelvo::Json::exception& e) {
    return Unexpected(
        StorageError::database(std::string("Failed to serialise extension_state: ") + e.what()));
  }
  const auto fail = failed("Failed to set extension_state: ");
  // REPLACE deletes the clashing row and inserts a new one, so a column left out of this list
  // would fall back to its default instead of keeping its old value.
  auto statement = connection.prepare(
      "INSERT OR REPLACE INTO extension_state (extension_id, key, value_json, updated_at)\n"
      "         VALUES (?1, ?2, ?3, ?4)");
  if (!statement) return fail(statement.error());
  if (auto b = statement->bind(1, extension_id); !b) return fail(b.error());
  if (auto b = statement->bind(2, key); !b) return fail(b.error());
  if (auto b = statement->bind(3, std::string_view(text)); !b) return fail(b.error());
  if (auto b = statement->bind(4, updated_at); !b) return fail(b.error());
  if (auto s = statement->step(); !s) return fail(s.error());
  return {};
}

// Answers the number of entries removed; 0 is a normal result for an extension without state.
Expected<std::size_t, StorageError> clear(Connection& connection, std::string_view extension_id) {
  const auto fail = failed("Failed to clear extension_state: ");
  auto statement = connection.prepare("DELETE FROM extension_state WHERE extension_id = ?1");
  if (!statement) return fail(statement.error());
  if (auto b = statement->bind(1, extension_id); !b) return fail(b.error());
  if (auto s = statement->step(); !s) return fail(s.error());
  return static_cast<std::size_t>(connection.changes());
}

// All or nothing: one corrupt value or failed step gives an error and no entries. The query sets
// no order, so callers can't rely on one.
Expected<std::vector<StateEntry>, StorageError> get_all(Connection& connection,
                                                        std::string_view extension_id) {
  auto statement = connection.prepare(
      "SELECT key, value_json, updated_at FROM extension_state WHERE extension_id = ?1");
  if (!statement) return failed("Failed to prepare get_all: ")(statement.error());
  if (auto b = statement->bind(1, extension_id); !b) {
    return failed("Failed to query extension_state: ")(b.error());
  }
  std::vector<StateEntry> entries;
  while (true) {
    auto row = statement->step();
    // The message depends on the progress so far: a failure on the first step finds entries empty
    // and reports the query, while one on the third step, with two entries read, reports a row.
    if (!row) {
      // The first step is where SQLite starts the query.
      return failed(entries.empty() ? "Failed to query extension_state: "
                                    : "Failed to read extension_state row: ")(row.error());
    }
    if (!*row) break;
    StateEntry entry;
    // Set before parsing, because the corruption message names the key.
    entry.key = statement->column_text(0);
    try {
      entry.value = kelvo::parse_json(statement->column_text(1));
    } catch (const kelvo::Json::exception& e) {
      return Unexpected(StorageError::database("Corrupt extension_state JSON for " + entry.key +
                                               ": " + e.what()));
    }
    entry.updated_at = statement->column_int64(2);
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace kelvo::storage::extension_state
