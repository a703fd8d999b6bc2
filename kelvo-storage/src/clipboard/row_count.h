#pragma once
// The number of clipboard rows without counting the table on every capture.

#include <cstdint>

#include "kelvo/storage/connection.h"

namespace kelvo::storage::clipboard::detail {

// The number of rows of clipboard_items, as SELECT COUNT(*) gives it, and
// that statement's error when it fails.
SqliteResult<std::int64_t> count_rows(Connection& connection);

}  // namespace kelvo::storage::clipboard::detail
