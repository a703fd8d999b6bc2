#pragma once
// Small steps that the table initialisers and the migrations share.

#include <string>
#include <string_view>
#include <vector>

#include "kelvo/storage/schema.h"

namespace kelvo::storage::schema {

// Runs `sql` as one batch; a failure is Database(prefix + SQLite's text).
SchemaResult run_batch(Connection& connection, const std::string& sql, std::string_view prefix);

// "ALTER TABLE <table> ADD COLUMN <column> <declaration>" unless has_column;
// a failure is Database(prefix + SQLite's text).
SchemaResult add_column_if_missing(Connection& connection, std::string_view table,
                                   std::string_view column, std::string_view declaration,
                                   std::string_view prefix);

// The column names that "PRAGMA table_info(<table>)" lists, in order.
SqliteResult<std::vector<std::string>> column_names(Connection& connection, std::string_view table);

}  // namespace kelvo::storage::schema
