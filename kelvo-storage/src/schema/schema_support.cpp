/*
 * Runs the SQL steps shared by the table initialisers and reports failures as values.
 * add_column_if_missing asks has_column first and then sends its ALTER TABLE through run_batch, so
 * repeating it is harmless. column_names returns SQLite's own error, which its callers wrap.
 */
#include "schema_support.h"

#include <algorithm>

namespace kelvo::storage {

bool has_column(Connection& connection, std::string_view table, std::string_view column) {
  auto probe = connection.prepare("SELECT COUNT(*) FROM pragma_table_info(?1) WHERE name = ?2");
  // A failed check counts as an absent column, so the caller goes on to the ALTER, which reports
  // its own error.
  if (!probe || !probe->bind(1, table) || !probe->bind(2, column)) return false;
  auto row = probe->step();
  return row && *row && probe->column_int64(0) > 0;
}

namespace schema {

SchemaResult run_batch(Connection& connection, const std::string& sql, std::string_view prefix) {
  if (auto done = connection.execute_batch(sql); !done)
    return Unexpected(database_error(prefix, done.error()));
  return {};
}

SchemaResult add_column_if_missing(Connection& connection, std::string_view table,
                                   std::string_view column, std::string_view declaration,
                                   std::string_view prefix) {
  if (has_column(connection, table, column)) return {};
  std::string sql = "ALTER TABLE ";
  // SQLite cannot bind identifiers as parameters, so these texts become SQL as they are and must
  // come from constants.
  sql.append(table).append(" ADD COLUMN ").append(column).append(" ").append(declaration);
  return run_batch(connection, sql, prefix);
}

SqliteResult<std::vector<std::string>> column_names(Connection& connection,
                                                    std::string_view table) {
  auto stmt = connection.prepare("PRAGMA table_info(" + std::string(table) + ")");
  if (!stmt) return Unexpected(std::move(stmt).error());
  std::vector<std::string> names;
  for (;;) {
    auto row = stmt->step();
    if (!row) return Unexpected(std::move(row).error());
    if (!*row) break;
    // Field 1 of a table_info row is the column name.
    if (!stmt->column_is_null(1)) names.push_back(stmt->column_text(1));
  }
  return names;
}

}  // namespace schema
}  // namespace kelvo::storage
