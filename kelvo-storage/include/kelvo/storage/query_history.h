#pragma once
// The search bar's query history: the last distinct queries, newest first,
// in the "query_history" table (see schema.h). The table is created by
// query_history::init_table.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/storage/connection.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo::storage::query_history {

inline constexpr std::size_t kMaxEntries = 48;
// Longer texts are not worth recalling and would let one paste bloat the table.
inline constexpr std::size_t kMaxQueryBytes = 4096;

// The stored queries, newest first, at most kMaxEntries.
Expected<std::vector<std::string>, StorageError> list(Connection& connection);
// Moves `query` (untrimmed) to the newest place and keeps the newest
// kMaxEntries; a blank query or one over kMaxQueryBytes writes nothing.
Expected<void, StorageError> record(Connection& connection, std::string_view query);
// Deleting a text that is not stored is no error.
Expected<void, StorageError> remove(Connection& connection, std::string_view query);

}  // namespace kelvo::storage::query_history
