#pragma once
// The sync journal's operations on cloud_sync_items_journal (see schema.h).
// For now only the one every syncing store needs: recording a local deletion.

#include <string_view>

#include "kelvo/base/expected.h"
#include "kelvo/storage/connection.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo::storage::cloud_sync_state {

// A dirty tombstone without uploaded hash; an existing row keeps its
// category and server version.
Expected<void, StorageError> mark_tombstone(Connection& connection, std::string_view item_id,
                                            std::string_view category_id);

}  // namespace kelvo::storage::cloud_sync_state
