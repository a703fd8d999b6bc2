/*
 * Counts how often a file was chosen for a query prefix and when it last was. record adds to the
 * tally, load returns all of it and clear empties the table.
 */
#include "kelvo/storage/file_search_selections.h"

#include "statements.h"

namespace kelvo::storage::file_search_selections {

namespace {

// The bare count is the stored one. Recording the same pair at times 100 and 250 inserts count 1,
// then leaves count 2 with last_used 250.
constexpr std::string_view kRecord =
    "INSERT INTO file_search_selections (query_prefix, file_id, count, last_used)\n"
    "VALUES (?1, ?2, 1, ?3)\n"
    "ON CONFLICT (query_prefix, file_id) DO UPDATE\n"
    "SET count = count + 1, last_used = ?3";
// Unordered; any ranking is left to the caller.
constexpr std::string_view kLoad =
    "SELECT query_prefix, file_id, count, last_used FROM file_search_selections";
constexpr std::string_view kClear = "DELETE FROM file_search_selections";

}  // namespace

Expected<std::int64_t, StorageError> record(Connection& connection, std::string_view query_prefix,
                                            std::string_view file_id, std::int64_t now) {
  return file_search::run(connection, kRecord, query_prefix, file_id, now);
}

Expected<std::vector<SelectionRow>, StorageError> load(Connection& connection) {
  return file_search::rows_of<SelectionRow>(connection, kLoad, [](Statement& row) {
    return SelectionRow{row.column_text(0), row.column_text(1), row.column_int64(2),
                        row.column_int64(3)};
  });
}

Expected<std::int64_t, StorageError> clear(Connection& connection) {
  return file_search::run(connection, kClear);
}

}  // namespace kelvo::storage::file_search_selections
