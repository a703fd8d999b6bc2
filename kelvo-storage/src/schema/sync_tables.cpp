// Tables of cloud sync: the item journal, the pull cursor and the local mirror
// of the account's end-to-end encryption state.

#include <stdexcept>
#include <string>

#include "kelvo/base/uuid.h"
#include "schema_support.h"

namespace kelvo::storage {
namespace cloud_sync_state {
// Creates the item journal and the cursor table, then makes sure the single cursor row exists.
// Each failure after the batch carries the seeding prefix, so the two stages can be told apart.
SchemaResult init_table(Connection& connection) {
  if (auto done = schema::run_batch(connection, R"(
      CREATE TABLE IF NOT EXISTS cloud_sync_items_journal (
        item_id TEXT PRIMARY KEY,
        category_id TEXT NOT NULL,
        last_uploaded_hash BLOB,
        server_version INTEGER,
        is_dirty INTEGER NOT NULL DEFAULT 0,
        is_tombstone INTEGER NOT NULL DEFAULT 0
      );
      CREATE TABLE IF NOT EXISTS cloud_sync_cursor (
        scope TEXT PRIMARY KEY CHECK(scope = 'global'),
        cursor INTEGER NOT NULL DEFAULT 0,
        device_id TEXT NOT NULL,
        last_full_sync_at_ms INTEGER
      );)",
                                    "Failed to init cloud_sync tables: ");
      !done)
    return done;
  // The CHECK and the primary key allow only the 'global' row. When it exists, OR IGNORE drops the
  // insert, so the device_id chosen on the first run and the stored cursor are kept.
  auto seed = connection.prepare(
      "INSERT OR IGNORE INTO cloud_sync_cursor (scope, cursor, device_id, last_full_sync_at_ms) "
      "VALUES ('global', 0, ?1, NULL)");
  if (!seed) return Unexpected(database_error("Failed to seed cloud_sync_cursor: ", seed.error()));
  std::string device_id;
  // A new id is generated on every run, even if the insert then ignores it, so a failing random
  // source fails this function on an already seeded database too. The exception becomes an error
  // value like the other failures.
  try {
    device_id = new_uuid_v4();
  } catch (const std::runtime_error&) {
    return Unexpected(StorageError::database(
        "Failed to seed cloud_sync_cursor: the secure random source failed"));
  }
  if (auto bound = seed->bind(1, device_id); !bound)
    return Unexpected(database_error("Failed to seed cloud_sync_cursor: ", bound.error()));
  if (auto stepped = seed->step(); !stepped)
    return Unexpected(database_error("Failed to seed cloud_sync_cursor: ", stepped.error()));
  return {};
}
}  // namespace cloud_sync_state

namespace cloud_sync_e2ee_local {

// Holds the bracketed column list without a table name, so a statement is formed by putting the
// name in front.
const char* const kColumns = R"((
        scope TEXT PRIMARY KEY CHECK (scope = 'global'),
        enrolled INTEGER NOT NULL,
        key_version INTEGER NOT NULL,
        wrapped_master_seed TEXT,
        kdf_salt BLOB,
        kdf_m_cost INTEGER,
        kdf_t_cost INTEGER,
        kdf_p_cost INTEGER,
        updated_at_ms INTEGER NOT NULL,
        mode TEXT NOT NULL DEFAULT 'passphrase',
        kcv BLOB,
        finalize_pending INTEGER NOT NULL DEFAULT 0
      ))";

// The std::string comes first because two plain C strings cannot be joined with +.
SchemaResult init_table(Connection& connection) {
  return schema::run_batch(
      connection, std::string("CREATE TABLE IF NOT EXISTS cloud_sync_e2ee_local ") + kColumns + ";",
      "init e2ee_local: ");
}

}  // namespace cloud_sync_e2ee_local

}  // namespace kelvo::storage
