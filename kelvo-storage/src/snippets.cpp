/*
 * Stores snippets with their expansion encrypted and hands them back decrypted. get_all and
 * export_for_sync share one query and row reader and differ only in the WHERE clause, and the two
 * toggles share one routine that flips a column and reads it back. An expansion that cannot be
 * decrypted is returned as an empty string. In turn, upsert keeps the stored text when it is given
 * a blank one, so saving such a snippet again does not wipe what the table holds.
 */
#include "kelvo/storage/snippets.h"

#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"

#include "clipboard/rows.h"
#include "kelvo/base/utf8.h"
#include "kelvo/storage/clipboard.h"
#include "kelvo/storage/crypto/cipher.h"

namespace kelvo::storage::snippets {

namespace {

// The storage classes come along so that a row of the wrong types is skipped.
constexpr std::string_view kColumns =
    "SELECT id, keyword, expansion, name, created_at, pinned, is_private, redacted_kinds, "
    "typeof(created_at), typeof(pinned), typeof(is_private) FROM snippets ";

// A 32-bit integer flag; nothing for another type or a value out of range.
std::optional<bool> read_flag(const Statement& statement, int column, int type_column) {
  // SQLite would convert other types silently, so the type is tested first. An integer 0 gives
  // false and 2 gives true, while 3000000000 is beyond 32 bits and gives nothing.
  if (statement.column_text(type_column) != "integer") return std::nullopt;
  const auto value = statement.column_int64(column);
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return value != 0;
}

// The column numbers follow kColumns: 8, 9 and 10 are the types of columns 4, 5 and 6. A null id,
// expansion or name, or a wrong type, gives nothing, and list then leaves the row out.
std::optional<Snippet> row_to_snippet(const Statement& s, DataKeyView key) {
  if (s.column_is_null(0) || s.column_is_null(2) || s.column_is_null(3)) return std::nullopt;
  const auto created_type = s.column_text(8);
  auto pinned = read_flag(s, 5, 9);
  auto is_private = read_flag(s, 6, 10);
  if ((created_type != "real" && created_type != "integer") || !pinned || !is_private)
    return std::nullopt;
  Snippet snippet;
  snippet.id = s.column_text(0);
  snippet.keyword = clipboard::detail::optional_text(s, 1);
  // A failed decryption does not drop the row; the snippet still appears, with an empty expansion.
  snippet.expansion = decrypt_expansion(s.column_text(2), key);
  snippet.name = s.column_text(3);
  snippet.created_at = s.column_double(4);
  snippet.pinned = *pinned;
  snippet.is_private = *is_private;
  snippet.redacted_kinds = clipboard::decode_redacted_kinds(clipboard::detail::optional_text(s, 7));
  return snippet;
}

// `where` becomes part of the SQL itself, so it must be fixed text from this code and not input.
// It is either empty or ends in a space, because ORDER BY is joined straight on to it.
Result<std::vector<Snippet>> list(Connection& connection, DataKeyView key, std::string_view where,
                                  std::string_view prepare_error, std::string_view query_error) {
  auto statement =
      connection.prepare(std::string(kColumns) + std::string(where) + "ORDER BY created_at DESC");
  if (!statement) return Unexpected(database_error(prepare_error, statement.error()));
  std::vector<Snippet> snippets;
  // The first step is taken apart from the loop so that a query that cannot run is reported as an
  // error. After that, a failing step ends the loop like the last row does, and the rows read so
  // far are returned.
  auto first = statement->step();
  if (!first) return Unexpected(database_error(query_error, first.error()));
  for (bool has_row = *first; has_row;) {
    if (auto snippet = row_to_snippet(*statement, key)) snippets.push_back(std::move(*snippet));
    auto next = statement->step();
    has_row = next && *next;
  }
  return snippets;
}

// A column name cannot be bound as a parameter, so it is joined into the SQL and must be a fixed
// name, as toggle_pin and toggle_private pass. The update turns 0 into 1 and 1 into 0, and the
// second statement fetches the new value for the caller.
Result<bool> toggle(Connection& connection, std::string_view id, std::string_view column,
                    std::string_view toggle_error, std::string_view read_error) {
  const std::string name(column);
  auto update =
      connection.prepare("UPDATE snippets SET " + name + " = 1 - " + name + " WHERE id = ?1");
  if (!update) return Unexpected(database_error(toggle_error, update.error()));
  if (auto bound = update->bind(1, id); !bound)
    return Unexpected(database_error(toggle_error, bound.error()));
  if (auto done = update->step(); !done)
    return Unexpected(database_error(toggle_error, done.error()));
  auto read = connection.prepare("SELECT " + name + " FROM snippets WHERE id = ?1");
  if (!read) return Unexpected(database_error(read_error, read.error()));
  if (auto bound = read->bind(1, id); !bound)
    return Unexpected(database_error(read_error, bound.error()));
  auto row = read->step();
  if (!row) return Unexpected(database_error(read_error, row.error()));
  // An UPDATE that matches nothing still succeeds, so an unknown id is first noticed here, when
  // the read finds no row.
  if (!*row)
    return Unexpected(database_error(read_error, SqliteError{0, "Query returned no rows"}));
  return read->column_int64(0) != 0;
}

// Without an id nothing is bound, which suits clear_all, whose SQL has no parameter. Deleting an
// id that does not exist is a success.
Result<void> run(Connection& connection, std::string_view sql, std::string_view error,
                 std::optional<std::string_view> id = std::nullopt) {
  auto statement = connection.prepare(sql);
  if (!statement) return Unexpected(database_error(error, statement.error()));
  if (id)
    if (auto bound = statement->bind(1, *id); !bound)
      return Unexpected(database_error(error, bound.error()));
  if (auto done = statement->step(); !done) return Unexpected(database_error(error, done.error()));
  return {};
}

// The raw stored expansion of the id, when there is one.
std::optional<std::string> stored_expansion(Connection& connection, std::string_view id) {
  auto statement = connection.prepare("SELECT expansion FROM snippets WHERE id = ?1");
  if (!statement || !statement->bind(1, id)) return std::nullopt;
  auto row = statement->step();
  if (!row || !*row || statement->column_is_null(0)) return std::nullopt;
  return statement->column_text(0);
}

}  // namespace

KELVO_FIELDS_TO_JSON(Snippet);

std::string decrypt_expansion(std::string_view stored, DataKeyView key) {
  // The prefix marks encrypted text. Anything without it is taken as plain text and returned
  // unchanged, without using the key.
  if (!stored.starts_with(crypto::cipher::kPrefix)) return std::string(stored);
  auto plain = crypto::cipher::decrypt(stored, key);
  return plain ? std::move(*plain) : std::string();
}

// Replaces the whole row when the id exists, so the caller has to pass every field, including
// created_at and the flags, and not only those that changed. The expansion is the one exception,
// as a blank one may keep the stored text.
Result<void> upsert(Connection& connection, const Snippet& snippet, DataKeyView key) {
  if (!utf8::is_valid(snippet.expansion))
    return Unexpected(StorageError::validation("snippet expansion is not valid UTF-8"));
  std::string expansion;
  const auto stored = stored_expansion(connection, snippet.id);
  if (utf8::trim_white_space(snippet.expansion).empty() && stored &&
      !utf8::trim_white_space(*stored).empty()) {
    // Copied as stored, since it may already be encrypted and sealing it again would leave a layer
    // that one decryption does not remove. With "  " coming in and text in the table, that text
    // stays; with no row yet, the "  " is encrypted and saved.
    expansion = *stored;
  } else {
    auto sealed = crypto::cipher::encrypt(snippet.expansion, key);
    if (!sealed) return Unexpected(std::move(sealed).error());
    expansion = std::move(*sealed);
  }
  const auto kinds = clipboard::detail::encode_redacted_kinds(snippet.redacted_kinds);
  constexpr std::string_view kError = "Failed to upsert snippet: ";
  auto statement = connection.prepare(
      "INSERT OR REPLACE INTO snippets (id, keyword, expansion, name, created_at, pinned, "
      "is_private, redacted_kinds) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  if (!statement) return Unexpected(database_error(kError, statement.error()));
  // Braces evaluate from left to right and in full before the loop starts, so every bind runs even
  // after one fails, and the failure with the lowest parameter number is reported.
  for (auto bound :
       {statement->bind(1, std::string_view(snippet.id)),
        snippet.keyword ? statement->bind(2, std::string_view(*snippet.keyword))
                        : statement->bind_null(2),
        statement->bind(3, std::string_view(expansion)),
        statement->bind(4, std::string_view(snippet.name)), statement->bind(5, snippet.created_at),
        statement->bind(6, std::int64_t(snippet.pinned ? 1 : 0)),
        statement->bind(7, std::int64_t(snippet.is_private ? 1 : 0)),
        kinds ? statement->bind(8, std::string_view(*kinds)) : statement->bind_null(8)})
    if (!bound) return Unexpected(database_error(kError, bound.error()));
  if (auto done = statement->step(); !done) return Unexpected(database_error(kError, done.error()));
  return {};
}

Result<std::vector<Snippet>> get_all(Connection& connection, DataKeyView key) {
  return list(connection, key, "", "Failed to prepare query: ", "Failed to query snippets: ");
}

// Private snippets are filtered out by the query, so they are neither decrypted nor returned. The
// others come back with their expansion in plain text, as from get_all.
Result<std::vector<Snippet>> export_for_sync(Connection& connection, DataKeyView key) {
  return list(connection, key, "WHERE is_private = 0 ",
              "Failed to prepare export_for_sync query: ", "Failed to query syncable snippets: ");
}

Result<void> remove(Connection& connection, std::string_view id) {
  return run(connection, "DELETE FROM snippets WHERE id = ?1", "Failed to delete snippet: ", id);
}

Result<bool> toggle_pin(Connection& connection, std::string_view id) {
  return toggle(connection, id, "pinned", "Failed to toggle pin: ", "Failed to read pinned: ");
}

Result<bool> toggle_private(Connection& connection, std::string_view id) {
  return toggle(connection, id, "is_private",
                "Failed to toggle is_private: ", "Failed to read is_private: ");
}

Result<void> clear_all(Connection& connection) {
  return run(connection, "DELETE FROM snippets", "Failed to clear snippets: ");
}

}  // namespace kelvo::storage::snippets
