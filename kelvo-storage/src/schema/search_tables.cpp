// Tables of search: pinned file-search results and the search-bar history.

#include "schema_support.h"

namespace kelvo::storage {

namespace file_search_pinned {
SchemaResult init_table(Connection& connection) {
  return schema::run_batch(connection, R"(
      CREATE TABLE IF NOT EXISTS file_search_pinned (
        file_id TEXT PRIMARY KEY,
        path TEXT NOT NULL,
        pinned_at INTEGER NOT NULL
      );)",
                           "");
}
}  // namespace file_search_pinned

namespace query_history {
SchemaResult init_table(Connection& connection) {
  return schema::run_batch(connection,
                           "CREATE TABLE IF NOT EXISTS query_history (sequence INTEGER PRIMARY KEY "
                           "AUTOINCREMENT, query TEXT NOT NULL UNIQUE);",
                           "Query history: ");
}
}  // namespace query_history

}  // namespace kelvo::storage
