/*
 * Brings a database's schema up to date by walking a numbered table of steps and recording in
 * SQLite's user_version how far it has got. The runner skips what the stored number already covers
 * and gives each remaining step its own transaction, which holds both the schema change and the
 * new number, so the two can't disagree after a failure. Step functions only issue statements on
 * the connection they are given and hand back errors; beginning, committing and rolling back
 * belong to the runner. Later steps alter or index tables that earlier ones made, so the table's
 * order is the order of execution.
 */
#include "kelvo/storage/migrations.h"

#include "kelvo/storage/schema.h"
#include "schema/schema_support.h"

namespace kelvo::storage::migrations {

using schema::run_batch;

// Versions must ascend: nothing sorts the table, and the last entry is taken as the newest. The
// array size has to grow with each addition, since a size larger than the list would leave blank
// trailing entries for latest_version to read.
const std::array<Migration, 15> MIGRATIONS = {{
    {1, "baseline", &baseline},
    {2, "walkthrough", &migration_2_walkthrough},
    {3, "query_history", &migration_3_query_history},
    {4, "snippets_is_private", &migration_4_snippets_is_private},
    {5, "search_engine_tables", &migration_5_search_engine_tables},
    {6, "threads_is_pinned", &migration_6_threads_is_pinned},
    {7, "lan_allowed_hosts", &migration_7_lan_allowed_hosts},
    {8, "ai_credentials", &migration_8_ai_credentials},
    {9, "threads_provider_override", &migration_9_threads_provider_override},
    {10, "e2ee_local_v2", &migration_10_e2ee_local_v2},
    {11, "runs_history_quiet_success", &migration_11_runs_history_quiet_success},
    {12, "clipboard_custom_title", &migration_12_clipboard_custom_title},
    {13, "mcp_servers_cwd", &migration_13_mcp_servers_cwd},
    {14, "threads_agent_pinned_updated", &migration_14_threads_agent_pinned_updated},
    {15, "notes_pinned_updated", &migration_15_notes_pinned_updated},
}};

// Reads the last entry rather than searching for a maximum, so it gives 15 with the present table.
std::uint32_t latest_version() { return MIGRATIONS.back().version; }

// SQLite keeps this integer in the database header and starts it at 0, so a new database counts as
// older than version 1 and gets every step.
SqliteResult<std::int64_t> user_version(Connection& connection) {
  return connection.query_int64("PRAGMA user_version");
}

Result run(Connection& connection) { return run(connection, MIGRATIONS); }

// Stops at the first failure. Steps committed before it stay in place, so the next call resumes at
// the one that failed.
Result run(Connection& connection, std::span<const Migration> table) {
  auto stored = user_version(connection);
  if (!stored)
    return Unexpected(
        StorageError::database("failed to read user_version: " + stored.error().display()));
  // Read once, before the loop. A stored number above the last entry, say 16 against a table
  // ending at 15, skips every step and returns success without touching the schema.
  const auto current = static_cast<std::uint32_t>(*stored);
  for (const auto& migration : table) {
    // With 12 stored, steps 1 to 12 are passed over and 13, 14 and 15 run, each in its own
    // transaction.
    if (migration.version <= current) continue;
    // The rollback's own result is dropped so that the caller gets the error that caused it.
    const auto rollback = [&] { (void)connection.execute_batch("ROLLBACK"); };
    // A deferred transaction takes no lock until a statement needs one, so a lock conflict can
    // surface in the step itself rather than here. If BEGIN fails there is nothing to roll back.
    if (auto begun = connection.execute_batch("BEGIN DEFERRED"); !begun)
      return Unexpected(
          StorageError::database("migration transaction failed: " + begun.error().display()));
    if (auto applied = migration.apply(connection); !applied) {
      rollback();
      return Unexpected(StorageError::database("migration " + std::to_string(migration.version) +
                                               " (" + std::string(migration.name) +
                                               ") failed: " + applied.error().message()));
    }
    const std::string version = std::to_string(migration.version);
    if (auto stamped = connection.execute_batch("PRAGMA user_version = " + version + ";");
        !stamped) {
      rollback();
      return Unexpected(StorageError::database("failed to stamp user_version " + version + ": " +
                                               stamped.error().display()));
    }
    // SQLite can leave the transaction open when COMMIT fails, for instance while another
    // connection is reading, so it is rolled back explicitly before returning.
    if (auto committed = connection.execute_batch("COMMIT"); !committed) {
      rollback();
      return Unexpected(StorageError::database("migration " + version +
                                               " commit failed: " + committed.error().display()));
    }
  }
  return {};
}

namespace {

// The tables the baseline creates with statements of its own.
Result create_notes(Connection& connection) {
  // An existing notes table is left as it is, whatever its columns, because IF NOT EXISTS compares
  // only the name.
  return run_batch(connection, R"(
          CREATE TABLE IF NOT EXISTS notes (
            id TEXT PRIMARY KEY,
            title TEXT NOT NULL,
            body TEXT NOT NULL,
            created_at REAL NOT NULL,
            updated_at REAL NOT NULL,
            pinned INTEGER NOT NULL DEFAULT 0
          );)",
                   "Failed to init notes table: ");
}

// The primary key allows one placement per note. No foreign key is declared, so deleting a note
// doesn't remove its row here by itself.
Result create_sticky_notes(Connection& connection) {
  return run_batch(connection, R"(
          CREATE TABLE IF NOT EXISTS sticky_notes (
            note_id TEXT PRIMARY KEY,
            x REAL NOT NULL,
            y REAL NOT NULL,
            width REAL NOT NULL,
            height REAL NOT NULL,
            created_at REAL NOT NULL
          );)",
                   "Failed to init sticky_notes table: ");
}

// The pair is the key, so one file can be counted separately under several prefixes. A first
// insert may omit count and gets 1, but must supply last_used.
Result create_file_search_selections(Connection& connection) {
  return run_batch(connection, R"(
          CREATE TABLE IF NOT EXISTS file_search_selections (
            query_prefix TEXT NOT NULL,
            file_id TEXT NOT NULL,
            count INTEGER NOT NULL DEFAULT 1,
            last_used INTEGER NOT NULL,
            PRIMARY KEY (query_prefix, file_id)
          );)",
                   "");
}

// The two constraints work in both directions: an object has at most one alias, and an alias
// belongs to one object. Comparison is by SQLite's default collation, so "Mail" and "mail" are
// different aliases.
Result create_item_aliases(Connection& connection) {
  return run_batch(connection, R"(
          CREATE TABLE IF NOT EXISTS item_aliases (
            object_id TEXT PRIMARY KEY,
            alias TEXT NOT NULL UNIQUE,
            item_name TEXT NOT NULL,
            item_type TEXT NOT NULL,
            created_at INTEGER NOT NULL
          );)",
                   "");
}

// A refresh token and an expiry may be absent and are then NULL. The index serves lookups by
// extension, which the primary key can't since it covers composite_key alone.
Result create_oauth_tokens(Connection& connection) {
  return run_batch(connection, R"(
          CREATE TABLE IF NOT EXISTS oauth_tokens (
            composite_key TEXT PRIMARY KEY,
            extension_id TEXT NOT NULL,
            provider_id TEXT NOT NULL,
            access_token_enc TEXT NOT NULL,
            refresh_token_enc TEXT,
            token_type TEXT NOT NULL DEFAULT 'Bearer',
            scopes TEXT NOT NULL,
            expires_at INTEGER,
            created_at INTEGER NOT NULL,
            updated_at INTEGER NOT NULL
          );
          CREATE INDEX IF NOT EXISTS idx_oauth_tokens_ext_id ON oauth_tokens(extension_id);)",
                   "");
}

Result create_extension_onboarding(Connection& connection) {
  return run_batch(connection, R"(
          CREATE TABLE IF NOT EXISTS extension_onboarding (
            extension_id TEXT PRIMARY KEY,
            completed_at INTEGER NOT NULL
          );)",
                   "");
}

}  // namespace

// Runs the steps in listed order and returns the first error unchanged. Under the runner they
// share one transaction, so a failure halfway leaves none of the tables behind.
Result baseline(Connection& connection) {
  using Init = Result (*)(Connection&);
  constexpr Init kSteps[] = {
      &clipboard::init_table,
      &snippets::init_table,
      &create_notes,
      &create_sticky_notes,
      &shortcuts::init_table,
      &extension_kv::init_table,
      &extension_preferences::init_table,
      &extension_cache::init_table,
      &extension_state::init_table,
      &shell::init_table,
      &timers::init_table,
      &command_arg_defaults::init_table,
      &searchbar_accessory::init_table,
      &cloud_sync_state::init_table,
      &cloud_sync_e2ee_local::init_table,
      &runs_history::init_table,
      &script_directories::init_table,
      &create_file_search_selections,
      &file_search_pinned::init_table,
      &agents::init_table,
      &mcp_servers::init_table,
      &mcp_audit::init_table,
      &mcp_permissions::init_table,
      &mcp_settings::init_table,
      &create_item_aliases,
      &create_oauth_tokens,
      &create_extension_onboarding,
  };
  for (const Init step : kSteps) {
    if (auto done = step(connection); !done) return done;
  }
  return {};
}

Result migration_2_walkthrough(Connection& connection) {
  return run_batch(connection, R"(
      CREATE TABLE IF NOT EXISTS walkthrough_state (
        task_id TEXT PRIMARY KEY,
        completed_at INTEGER NOT NULL,
        source TEXT NOT NULL
      );
      CREATE TABLE IF NOT EXISTS walkthrough_meta (
        key TEXT PRIMARY KEY,
        value TEXT NOT NULL
      );)",
                   "Failed to init walkthrough tables: ");
}

// The table definition lives with its own module. Editing it there affects only databases still
// below version 3; those already past it need a new migration.
Result migration_3_query_history(Connection& connection) {
  return query_history::init_table(connection);
}

Result migration_4_snippets_is_private(Connection& connection) {
  // SQLite has no ADD COLUMN IF NOT EXISTS, hence the helper. It also refuses a NOT NULL column
  // without a non-null default, so the 0 is required, and existing rows read as 0.
  if (auto done = schema::add_column_if_missing(connection, "snippets", "is_private",
                                                "INTEGER NOT NULL DEFAULT 0",
                                                "Failed to add is_private column: ");
      !done)
    return done;
  // Must follow the column's addition, because the index names it.
  return run_batch(connection,
                   "CREATE INDEX IF NOT EXISTS idx_snippets_is_private ON snippets (is_private);",
                   "Failed to create idx_snippets_is_private index: ");
}

// A favourite is the mere presence of its object_id, and the primary key keeps it from being
// listed twice.
Result migration_5_search_engine_tables(Connection& connection) {
  return run_batch(connection, R"(
      CREATE TABLE IF NOT EXISTS search_items (
        id TEXT PRIMARY KEY,
        category TEXT NOT NULL,
        data TEXT NOT NULL
      );
      CREATE TABLE IF NOT EXISTS search_favorites (
        object_id TEXT PRIMARY KEY
      );)",
                   "Failed to create search engine tables: ");
}

Result migration_6_threads_is_pinned(Connection& connection) {
  if (auto done = schema::add_column_if_missing(connection, "threads", "is_pinned",
                                                "INTEGER NOT NULL DEFAULT 0",
                                                "Failed to add is_pinned column: ");
      !done)
    return done;
  // For one fixed is_pinned value this yields the newest threads first. Read backwards it gives
  // pinned threads first but the oldest of them leading, so it can't serve a listing that wants
  // both descending.
  return run_batch(connection,
                   "CREATE INDEX IF NOT EXISTS idx_threads_pinned_updated ON threads(is_pinned, "
                   "updated_at DESC);",
                   "Failed to create idx_threads_pinned_updated index: ");
}

// Uniqueness covers all three columns: one extension may hold the same host on ports 80 and 443 as
// two rows, but not the same port twice.
Result migration_7_lan_allowed_hosts(Connection& connection) {
  return run_batch(connection, R"(
      CREATE TABLE IF NOT EXISTS lan_allowed_hosts (
        id TEXT NOT NULL PRIMARY KEY,
        extension_id TEXT NOT NULL,
        host TEXT NOT NULL,
        port INTEGER NOT NULL,
        label TEXT NOT NULL DEFAULT '',
        created_at INTEGER NOT NULL,
        UNIQUE (extension_id, host, port)
      );
      CREATE INDEX IF NOT EXISTS idx_lan_hosts_extension ON lan_allowed_hosts(extension_id);)",
                   "Failed to init lan_allowed_hosts: ");
}

Result migration_8_ai_credentials(Connection& connection) {
  return run_batch(connection, R"(
      CREATE TABLE IF NOT EXISTS ai_credentials (
        credential_id TEXT PRIMARY KEY,
        ciphertext TEXT NOT NULL,
        updated_at INTEGER NOT NULL
      );)",
                   "Failed to create ai_credentials table: ");
}

Result migration_9_threads_provider_override(Connection& connection) {
  // Each column is checked separately, so a table that already has provider_id still gets
  // model_id. Both are nullable without a default, so existing threads read NULL.
  for (const std::string_view column : {"provider_id", "model_id"}) {
    if (auto done =
            schema::add_column_if_missing(connection, "threads", column, "TEXT",
                                          "Failed to add " + std::string(column) + " column: ");
        !done)
      return done;
  }
  return {};
}

Result migration_10_e2ee_local_v2(Connection& connection) {
  // A table with mode already has the new shape. Going on would copy it again and reset each row's
  // mode, kcv and finalize_pending to the constants below.
  if (has_column(connection, "cloud_sync_e2ee_local", "mode")) return {};
  // Rebuilds the table under a temporary name. The copy must precede the drop, and the drop must
  // precede the rename, which needs the old name free. Nine columns are carried over and three are
  // filled in: 'passphrase', NULL and 0. Both column lists are explicit, so values pair up by
  // position whatever order kColumns uses, but kColumns must keep those twelve names.
  return run_batch(
      connection,
      std::string("CREATE TABLE cloud_sync_e2ee_local_v2 ") + cloud_sync_e2ee_local::kColumns + R"(;
      INSERT INTO cloud_sync_e2ee_local_v2 (scope, enrolled, key_version, wrapped_master_seed,
          kdf_salt, kdf_m_cost, kdf_t_cost, kdf_p_cost, updated_at_ms, mode, kcv, finalize_pending)
        SELECT scope, enrolled, key_version, wrapped_master_seed, kdf_salt, kdf_m_cost,
          kdf_t_cost, kdf_p_cost, updated_at_ms, 'passphrase', NULL, 0
        FROM cloud_sync_e2ee_local;
      DROP TABLE cloud_sync_e2ee_local;
      ALTER TABLE cloud_sync_e2ee_local_v2 RENAME TO cloud_sync_e2ee_local;)",
      "migration 10 failed: ");
}

// Runs recorded before this step read 0.
Result migration_11_runs_history_quiet_success(Connection& connection) {
  return schema::add_column_if_missing(connection, "runs_history", "quiet_success",
                                       "INTEGER NOT NULL DEFAULT 0",
                                       "Failed to add quiet_success column: ");
}

// Nullable, so existing items read NULL, which stays distinct from an empty title.
Result migration_12_clipboard_custom_title(Connection& connection) {
  return schema::add_column_if_missing(connection, "clipboard_items", "custom_title", "TEXT",
                                       "Failed to add custom_title column: ");
}

// A stdio server's working directory, which the transport spec carries.
Result migration_13_mcp_servers_cwd(Connection& connection) {
  return schema::add_column_if_missing(connection, "mcp_servers", "cwd", "TEXT",
                                       "Failed to add cwd column: ");
}

// An agent's thread list in its listed order (pinned first, then latest), so
// the listing reads its rows in place instead of sorting them all.
Result migration_14_threads_agent_pinned_updated(Connection& connection) {
  return run_batch(connection,
                   "CREATE INDEX IF NOT EXISTS idx_threads_agent_pinned_updated ON "
                   "threads(agent_id, is_pinned DESC, updated_at DESC);",
                   "Failed to create idx_threads_agent_pinned_updated index: ");
}

// The notes in their listed order: any pin first, then latest. Keyed on the
// very expression the recent-notes query orders by, so that query stops after
// its page instead of sorting the whole table.
Result migration_15_notes_pinned_updated(Connection& connection) {
  // SQLite uses an expression index only when the query's expression matches it, so the two must
  // change together. The comparison turns a pinned value of 2 into 1, so rows with 1 and 2 are
  // ordered together by date; indexing plain pinned would put the 2 ahead.
  return run_batch(connection,
                   "CREATE INDEX IF NOT EXISTS idx_notes_pinned_updated ON notes((pinned != 0) "
                   "DESC, updated_at DESC);",
                   "Failed to create idx_notes_pinned_updated index: ");
}

}  // namespace kelvo::storage::migrations
