#include "kelvo/storage/cloud_sync_state.h"

namespace kelvo::storage::cloud_sync_state {

Expected<void, StorageError> mark_tombstone(Connection& connection, std::string_view item_id,
                                            std::string_view category_id) {
  auto fail = [](const SqliteError& e) {
    return Unexpected(database_error("Failed to mark journal item tombstone: ", e));
  };
  auto statement = connection.prepare(
      "INSERT INTO cloud_sync_items_journal (item_id, category_id, last_uploaded_hash, "
      "server_version, is_dirty, is_tombstone) VALUES (?1, ?2, NULL, NULL, 1, 1) "
      "ON CONFLICT(item_id) DO UPDATE SET is_tombstone = 1, is_dirty = 1, "
      "last_uploaded_hash = NULL");
  if (!statement) return fail(statement.error());
  if (auto b = statement->bind(1, item_id); !b) return fail(b.error());
  if (auto b = statement->bind(2, category_id); !b) return fail(b.error());
  if (auto s = statement->step(); !s) return fail(s.error());
  return {};
}

}  // namespace kelvo::storage::cloud_sync_state
