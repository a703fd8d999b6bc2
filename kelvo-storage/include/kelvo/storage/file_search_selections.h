#pragma once
// The files the user picked from file search results, per query prefix: the
// table file_search_selections, which the file search learns its boosts
// from. Each operation runs on the connection it is given; SQLite's failures
// are Sqlite errors.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo::storage {
class Connection;
}

namespace kelvo::storage::file_search_selections {

struct SelectionRow {
  std::string query_prefix;
  std::string file_id;
  std::int64_t count = 0;
  std::int64_t last_used = 0;
};

// One more pick of the file for the prefix; the changed row count.
Expected<std::int64_t, StorageError> record(Connection& connection, std::string_view query_prefix,
                                            std::string_view file_id, std::int64_t now);
Expected<std::vector<SelectionRow>, StorageError> load(Connection& connection);
// The removed row count.
Expected<std::int64_t, StorageError> clear(Connection& connection);

}  // namespace kelvo::storage::file_search_selections
