#include "kelvo/storage/cloud_sync_state.h"

#include "transaction.h"

namespace kelvo::storage::cloud_sync_state {

namespace {

constexpr std::string_view kCursorMissing =
    "cloud_sync_cursor singleton row missing \u2014 init_table not run?";
constexpr std::string_view kSelectColumns =
    "SELECT item_id, category_id, last_uploaded_hash, server_version, is_dirty, is_tombstone "
    "FROM cloud_sync_items_journal";

using Failure = Unexpected<StorageError>;

Failure failed(std::string_view prefix, const SqliteError& e) {
  return Unexpected(database_error(prefix, e));
}

SqliteResult<void> bind_hash(Statement& statement, int index,
                             const std::optional<std::vector<std::uint8_t>>& hash) {
  if (!hash) return statement.bind_null(index);
  return statement.bind(index, std::span<const std::uint8_t>(*hash));
}

Expected<void, StorageError> check_hash(std::string_view name,
                                        const std::optional<std::vector<std::uint8_t>>& hash) {
  if (hash && hash->size() != 32)
    return Unexpected(StorageError::validation(
        std::string(name) + " must be 32 bytes (SHA-256), got " + std::to_string(hash->size())));
  return {};
}

ItemJournalEntry read_entry(const Statement& row) {
  ItemJournalEntry entry;
  entry.item_id = row.column_text(0);
  entry.category_id = row.column_text(1);
  if (!row.column_is_null(2)) entry.last_uploaded_hash = row.column_blob(2);
  if (!row.column_is_null(3)) entry.server_version = row.column_int64(3);
  entry.is_dirty = row.column_int64(4) != 0;
  entry.is_tombstone = row.column_int64(5) != 0;
  return entry;
}

struct ListTexts {
  std::string_view prepare;
  std::string_view query;
  std::string_view read;
};

Expected<std::vector<ItemJournalEntry>, StorageError> select_rows(Connection& connection,
                                                                  const std::string& sql,
                                                                  const ListTexts& texts) {
  auto statement = connection.prepare(sql);
  if (!statement) return failed(texts.prepare, statement.error());
  std::vector<ItemJournalEntry> rows;
  for (;;) {
    auto more = statement->step();
    if (!more) return failed(rows.empty() ? texts.query : texts.read, more.error());
    if (!*more) break;
    rows.push_back(read_entry(*statement));
  }
  return rows;
}

Expected<void, StorageError> write_pulled(Statement& statement, const PulledRecord& record) {
  auto fail = [](const SqliteError& e) { return failed("Failed to apply pull record: ", e); };
  statement.reset();
  if (auto b = statement.bind(1, record.item_id); !b) return fail(b.error());
  if (auto b = statement.bind(2, record.category_id); !b) return fail(b.error());
  const std::optional<std::vector<std::uint8_t>> none;
  if (auto b = bind_hash(statement, 3, record.resend ? none : record.server_hash); !b)
    return fail(b.error());
  if (auto b = statement.bind(4, record.server_version); !b) return fail(b.error());
  if (auto b = statement.bind(5, std::int64_t{record.is_tombstone ? 1 : 0}); !b)
    return fail(b.error());
  if (auto b = statement.bind(6, std::int64_t{record.resend ? 1 : 0}); !b) return fail(b.error());
  if (auto s = statement.step(); !s) return fail(s.error());
  return {};
}

constexpr std::string_view kApplyPulled =
    "INSERT OR REPLACE INTO cloud_sync_items_journal (item_id, category_id, last_uploaded_hash, "
    "server_version, is_dirty, is_tombstone) VALUES (?1, ?2, ?3, ?4, ?6, ?5)";

}  // namespace

Expected<CursorState, StorageError> get_cursor(Connection& connection) {
  auto statement = connection.prepare(
      "SELECT cursor, device_id, last_full_sync_at_ms FROM cloud_sync_cursor WHERE scope = "
      "'global'");
  if (!statement) return failed("Failed to read cursor: ", statement.error());
  auto row = statement->step();
  if (!row) return failed("Failed to read cursor: ", row.error());
  if (!*row) return Unexpected(StorageError::database(std::string(kCursorMissing)));
  CursorState state;
  state.cursor = statement->column_int64(0);
  state.device_id = statement->column_text(1);
  if (!statement->column_is_null(2)) state.last_full_sync_at_ms = statement->column_int64(2);
  return state;
}

Expected<std::string, StorageError> device_id(Connection& connection) {
  auto cursor = get_cursor(connection);
  if (!cursor) return Unexpected(std::move(cursor).error());
  return std::move(cursor->device_id);
}

Expected<void, StorageError> advance_cursor(Connection& connection, std::int64_t cursor,
                                            std::int64_t now_ms) {
  auto statement = connection.prepare(
      "UPDATE cloud_sync_cursor SET cursor = MAX(cursor, ?1), last_full_sync_at_ms = ?2 "
      "WHERE scope = 'global'");
  if (!statement) return failed("Failed to advance cursor: ", statement.error());
  if (auto b = statement->bind(1, cursor); !b)
    return failed("Failed to advance cursor: ", b.error());
  if (auto b = statement->bind(2, now_ms); !b)
    return failed("Failed to advance cursor: ", b.error());
  if (auto s = statement->step(); !s) return failed("Failed to advance cursor: ", s.error());
  if (connection.changes() == 0)
    return Unexpected(StorageError::database(std::string(kCursorMissing)));
  return {};
}

Expected<std::int64_t, StorageError> mark_all_dirty(Connection& connection) {
  auto done = connection.execute_batch(
      "UPDATE cloud_sync_items_journal SET is_dirty = 1, last_uploaded_hash = NULL "
      "WHERE is_dirty = 0 OR last_uploaded_hash IS NOT NULL");
  if (!done) return failed("Failed to mark all journal rows dirty: ", done.error());
  return connection.changes();
}

Expected<void, StorageError> mark_tombstone(Connection& connection, std::string_view item_id,
                                            std::string_view category_id) {
  auto fail = [](const SqliteError& e) {
    return failed("Failed to mark journal item tombstone: ", e);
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

Expected<void, StorageError> apply_pull_record(Connection& connection, const PulledRecord& record) {
  if (auto ok = check_hash("server_hash", record.server_hash); !ok) return ok;
  auto statement = connection.prepare(kApplyPulled);
  if (!statement) return failed("Failed to apply pull record: ", statement.error());
  return write_pulled(*statement, record);
}

Expected<void, StorageError> commit_pull_page(Connection& connection,
                                              std::span<const PulledRecord> records,
                                              std::int64_t cursor, std::int64_t now_ms) {
  for (const auto& record : records)
    if (auto ok = check_hash("server_hash", record.server_hash); !ok) return ok;
  Transaction transaction(connection, "BEGIN IMMEDIATE");
  if (auto begun = transaction.begin(); !begun)
    return failed("Failed to apply pull record: ", begun.error());
  auto statement = connection.prepare(kApplyPulled);
  if (!statement) return failed("Failed to apply pull record: ", statement.error());
  for (const auto& record : records)
    if (auto written = write_pulled(*statement, record); !written) return written;
  if (auto advanced = advance_cursor(connection, cursor, now_ms); !advanced) return advanced;
  if (auto committed = transaction.commit(); !committed)
    return failed("Failed to advance cursor: ", committed.error());
  return {};
}

Expected<std::int64_t, StorageError> clear_synced_tombstones(Connection& connection) {
  auto done = connection.execute_batch(
      "DELETE FROM cloud_sync_items_journal WHERE is_tombstone = 1 AND is_dirty = 0 AND "
      "server_version IS NOT NULL");
  if (!done) return failed("Failed to clear synced tombstones: ", done.error());
  return connection.changes();
}

namespace {

constexpr std::string_view kRecordUploaded =
    "INSERT INTO cloud_sync_items_journal (item_id, category_id, last_uploaded_hash, "
    "server_version, is_dirty, is_tombstone) VALUES (?1, ?2, ?3, ?4, 0, 0) "
    "ON CONFLICT(item_id) DO UPDATE SET last_uploaded_hash = ?3, server_version = ?4, "
    "is_dirty = 0";

Failure upload_failure(const SqliteError& e) {
  return failed("Failed to record uploaded item: ", e);
}

Expected<void, StorageError> write_uploaded(Statement& statement, std::string_view item_id,
                                            std::string_view category_id,
                                            const std::optional<std::vector<std::uint8_t>>& hash,
                                            std::int64_t server_version) {
  statement.reset();
  if (auto b = statement.bind(1, item_id); !b) return upload_failure(b.error());
  if (auto b = statement.bind(2, category_id); !b) return upload_failure(b.error());
  if (auto b = bind_hash(statement, 3, hash); !b) return upload_failure(b.error());
  if (auto b = statement.bind(4, server_version); !b) return upload_failure(b.error());
  if (auto s = statement.step(); !s) return upload_failure(s.error());
  return {};
}

}  // namespace

Expected<void, StorageError> clear_dirty_after_upload(
    Connection& connection, std::string_view item_id, std::string_view category_id,
    const std::optional<std::vector<std::uint8_t>>& uploaded_hash, std::int64_t server_version) {
  if (auto ok = check_hash("last_uploaded_hash", uploaded_hash); !ok) return ok;
  auto statement = connection.prepare(kRecordUploaded);
  if (!statement) return upload_failure(statement.error());
  return write_uploaded(*statement, item_id, category_id, uploaded_hash, server_version);
}

Expected<void, StorageError> record_uploaded_batch(Connection& connection,
                                                   std::span<const UploadedRecord> records) {
  for (const auto& record : records)
    if (auto ok = check_hash("last_uploaded_hash", record.uploaded_hash); !ok) return ok;
  Transaction transaction(connection, "BEGIN IMMEDIATE");
  if (auto begun = transaction.begin(); !begun) return upload_failure(begun.error());
  auto statement = connection.prepare(kRecordUploaded);
  if (!statement) return upload_failure(statement.error());
  for (const auto& record : records)
    if (auto written = write_uploaded(*statement, record.item_id, record.category_id,
                                      record.uploaded_hash, record.server_version);
        !written)
      return written;
  if (auto committed = transaction.commit(); !committed) return upload_failure(committed.error());
  return {};
}

Expected<std::vector<ItemJournalEntry>, StorageError> get_all(Connection& connection) {
  return select_rows(connection, std::string(kSelectColumns) + " ORDER BY item_id ASC",
                     {"Failed to prepare get_all query: ", "Failed to query journal: ",
                      "Failed to read journal row: "});
}

Expected<std::vector<ItemJournalEntry>, StorageError> get_dirty(Connection& connection) {
  return select_rows(connection,
                     std::string(kSelectColumns) + " WHERE is_dirty = 1 ORDER BY item_id ASC",
                     {"Failed to prepare dirty query: ", "Failed to query dirty journal: ",
                      "Failed to read dirty row: "});
}

Expected<std::vector<ItemJournalEntry>, StorageError> get_by_ids(
    Connection& connection, std::span<const std::string> item_ids) {
  auto fail = [](const SqliteError& e) { return failed("Failed to query journal: ", e); };
  auto statement = connection.prepare(std::string(kSelectColumns) + " WHERE item_id = ?1");
  if (!statement) return fail(statement.error());
  std::vector<ItemJournalEntry> rows;
  for (const auto& id : item_ids) {
    statement->reset();
    if (auto b = statement->bind(1, id); !b) return fail(b.error());
    auto row = statement->step();
    if (!row) return fail(row.error());
    if (*row) rows.push_back(read_entry(*statement));
  }
  return rows;
}

Expected<void, StorageError> clear_journal_and_cursor(Connection& connection) {
  if (auto done = connection.execute_batch("DELETE FROM cloud_sync_items_journal"); !done)
    return failed("Failed to clear journal: ", done.error());
  if (auto done = connection.execute_batch(
          "UPDATE cloud_sync_cursor SET cursor = 0, last_full_sync_at_ms = NULL "
          "WHERE scope = 'global'");
      !done)
    return failed("Failed to reset cursor: ", done.error());
  return {};
}

Expected<void, StorageError> clear_all(Connection& connection) {
  Transaction transaction(connection, "BEGIN IMMEDIATE");
  if (auto begun = transaction.begin(); !begun)
    return failed("Failed to clear journal: ", begun.error());
  if (auto cleared = clear_journal_and_cursor(connection); !cleared) return cleared;
  if (auto committed = transaction.commit(); !committed)
    return failed("Failed to reset cursor: ", committed.error());
  return {};
}

}  // namespace kelvo::storage::cloud_sync_state
