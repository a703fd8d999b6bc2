// The count lives in a temporary table of the connection, kept in step by
// temporary triggers on the connection's own inserts and deletes. An INSERT
// OR REPLACE fires no delete trigger for the row it replaces, so the insert
// trigger counts only an id that has no row yet; with recursive triggers on
// it does fire one, so a delete made then gives up the count. The count is
// trusted only while no other connection has committed since it was taken
// (PRAGMA data_version) and its triggers still exist (dropping the table
// drops them); otherwise the table is counted again.

#include "row_count.h"

#include <optional>
#include <string>
#include <string_view>

namespace kelvo::storage::clipboard::detail {

namespace {

constexpr std::string_view kTrustedCount =
    "SELECT counted.row_total FROM temp.kelvo_clipboard_row_count AS counted, "
    "pragma_data_version AS version WHERE counted.data_version = version.data_version "
    "AND (SELECT count(*) FROM temp.sqlite_master WHERE type = 'trigger' AND name IN "
    "('kelvo_clipboard_row_added', 'kelvo_clipboard_row_removed')) = 2";

const std::string kRecount = R"(
  CREATE TEMP TABLE IF NOT EXISTS kelvo_clipboard_row_count (
    row_total INTEGER NOT NULL, data_version INTEGER);
  CREATE TEMP TRIGGER IF NOT EXISTS kelvo_clipboard_row_added
    BEFORE INSERT ON main.clipboard_items BEGIN
      UPDATE kelvo_clipboard_row_count SET row_total = row_total + 1
        WHERE NOT EXISTS (SELECT 1 FROM main.clipboard_items WHERE id = NEW.id);
    END;
  CREATE TEMP TRIGGER IF NOT EXISTS kelvo_clipboard_row_removed
    AFTER DELETE ON main.clipboard_items BEGIN
      UPDATE kelvo_clipboard_row_count SET row_total = row_total - 1, data_version = CASE
        WHEN (SELECT recursive_triggers FROM pragma_recursive_triggers) THEN NULL
        ELSE data_version END;
    END;
  DELETE FROM temp.kelvo_clipboard_row_count;
  INSERT INTO temp.kelvo_clipboard_row_count (row_total, data_version)
    SELECT (SELECT count(*) FROM main.clipboard_items), data_version FROM pragma_data_version;)";

std::optional<std::int64_t> trusted_count(Connection& connection) {
  auto statement = connection.prepare(kTrustedCount);
  if (!statement) return std::nullopt;
  auto row = statement->step();
  if (!row || !*row) return std::nullopt;
  return statement->column_int64(0);
}

}  // namespace

SqliteResult<std::int64_t> count_rows(Connection& connection) {
  if (auto counted = trusted_count(connection)) return *counted;
  if (connection.execute_batch(kRecount))
    if (auto counted = trusted_count(connection)) return *counted;
  return connection.query_int64("SELECT COUNT(*) FROM clipboard_items");
}

}  // namespace kelvo::storage::clipboard::detail
