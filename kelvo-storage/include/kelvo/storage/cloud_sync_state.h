#pragma once
// The sync journal (cloud_sync_items_journal) and the pull cursor
// (cloud_sync_cursor); see schema.h for the tables. Every operation runs on
// the connection it is given. Hashes are SHA-256 digests of an item's
// plaintext, exactly 32 bytes when present.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/storage/connection.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo::storage::cloud_sync_state {

struct ItemJournalEntry {
  std::string item_id;
  std::string category_id;
  std::optional<std::vector<std::uint8_t>> last_uploaded_hash;
  std::optional<std::int64_t> server_version;
  bool is_dirty = false;
  bool is_tombstone = false;
};

struct CursorState {
  std::int64_t cursor = 0;
  std::string device_id;
  std::optional<std::int64_t> last_full_sync_at_ms;
};

// One record a pull applied: live with the server's hash, or a deletion without one.
struct PulledRecord {
  std::string item_id;
  std::string category_id;
  std::optional<std::vector<std::uint8_t>> server_hash;
  std::int64_t server_version = 0;
  bool is_tombstone = false;
  // Recorded dirty and without hash, so the next round sends it again (a
  // plaintext copy that must come back encrypted).
  bool resend = false;
};

Expected<CursorState, StorageError> get_cursor(Connection& connection);
Expected<std::string, StorageError> device_id(Connection& connection);
// The stored cursor never moves backwards; the time is always overwritten.
Expected<void, StorageError> advance_cursor(Connection& connection, std::int64_t cursor,
                                            std::int64_t now_ms);
// Every row dirty and without hash, so all items are uploaded again; answers the rows changed.
Expected<std::int64_t, StorageError> mark_all_dirty(Connection& connection);
// A dirty tombstone without uploaded hash; an existing row keeps its
// category and server version.
Expected<void, StorageError> mark_tombstone(Connection& connection, std::string_view item_id,
                                            std::string_view category_id);
// Replaces the row whole: the item becomes clean.
Expected<void, StorageError> apply_pull_record(Connection& connection, const PulledRecord& record);
// The records of one pulled page and the cursor after it, in one transaction:
// either the page is remembered with its cursor, or neither.
Expected<void, StorageError> commit_pull_page(Connection& connection,
                                              std::span<const PulledRecord> records,
                                              std::int64_t cursor, std::int64_t now_ms);
// Deletes clean tombstones the server acknowledged; answers how many.
Expected<std::int64_t, StorageError> clear_synced_tombstones(Connection& connection);
// An existing row keeps its category and tombstone mark; a new row is a live item.
Expected<void, StorageError> clear_dirty_after_upload(
    Connection& connection, std::string_view item_id, std::string_view category_id,
    const std::optional<std::vector<std::uint8_t>>& uploaded_hash, std::int64_t server_version);
struct UploadedRecord {
  std::string item_id;
  std::string category_id;
  std::optional<std::vector<std::uint8_t>> uploaded_hash;
  std::int64_t server_version = 0;
};
// clear_dirty_after_upload for every record of one accepted batch, in one
// transaction: the batch is recorded whole or not at all.
Expected<void, StorageError> record_uploaded_batch(Connection& connection,
                                                   std::span<const UploadedRecord> records);
// Sorted by item id in SQLite's byte-wise order.
Expected<std::vector<ItemJournalEntry>, StorageError> get_all(Connection& connection);
Expected<std::vector<ItemJournalEntry>, StorageError> get_dirty(Connection& connection);
// The rows of exactly these ids (absent ids give none), in no particular order.
Expected<std::vector<ItemJournalEntry>, StorageError> get_by_ids(
    Connection& connection, std::span<const std::string> item_ids);
// Empties the journal and resets the cursor (the device id stays), in one transaction.
Expected<void, StorageError> clear_all(Connection& connection);
// clear_all's statements inside the caller's transaction.
Expected<void, StorageError> clear_journal_and_cursor(Connection& connection);

}  // namespace kelvo::storage::cloud_sync_state
