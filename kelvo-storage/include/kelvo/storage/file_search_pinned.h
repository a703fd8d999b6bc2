#pragma once
// The files the user pinned to the top of file search: the table
// file_search_pinned. Each operation runs on the connection it is given;
// SQLite's failures are Sqlite errors.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo::storage {
class Connection;
}

namespace kelvo::storage::file_search_pinned {

struct PinnedRow {
  std::string file_id;
  std::string path;
  std::int64_t pinned_at = 0;
};

// The inserted row count: 0 when already pinned (the first pin stays).
Expected<std::int64_t, StorageError> pin(Connection& connection, std::string_view file_id,
                                         std::string_view path, std::int64_t pinned_at);
// Newest pin first.
Expected<std::vector<PinnedRow>, StorageError> list(Connection& connection);
// The removed row count.
Expected<std::int64_t, StorageError> unpin(Connection& connection, std::string_view file_id);

}  // namespace kelvo::storage::file_search_pinned
