// Tables of agents and the Model Context Protocol client.

#include <algorithm>

#include "schema_support.h"

namespace kelvo::storage {

namespace agents {
// Creates agents, threads and messages, then brings an older database up to the same columns, then
// adds the index that needs one of them. CREATE TABLE IF NOT EXISTS leaves an existing table as it
// is, so new columns must also appear in the lists below. Repeated runs change nothing once the
// schema is complete. The first failure ends the work, and later steps are not tried.
SchemaResult init_table(Connection& connection) {
  // Deleting an agent removes its threads, and through them their messages, but SQLite applies
  // these cascades only while foreign key enforcement is on for the connection. The index on
  // is_pinned is not in this batch: an older threads table may lack that column, and the statement
  // would then fail.
  if (auto done = schema::run_batch(connection, R"(
      CREATE TABLE IF NOT EXISTS agents (
        id TEXT PRIMARY KEY,
        name TEXT NOT NULL,
        description TEXT,
        system_prompt TEXT NOT NULL,
        provider_id TEXT NOT NULL,
        model_id TEXT NOT NULL,
        tool_selection TEXT NOT NULL DEFAULT '[]',
        silent INTEGER NOT NULL DEFAULT 0,
        input_source TEXT NOT NULL DEFAULT 'argument',
        output_action TEXT NOT NULL DEFAULT 'replaceSelection',
        cache_responses INTEGER NOT NULL DEFAULT 0,
        shortcode_trigger TEXT NOT NULL DEFAULT ':',
        created_at INTEGER NOT NULL,
        updated_at INTEGER NOT NULL
      );
      CREATE TABLE IF NOT EXISTS threads (
        id TEXT PRIMARY KEY,
        agent_id TEXT NOT NULL,
        title TEXT,
        is_pinned INTEGER NOT NULL DEFAULT 0,
        provider_id TEXT,
        model_id TEXT,
        created_at INTEGER NOT NULL,
        updated_at INTEGER NOT NULL,
        FOREIGN KEY (agent_id) REFERENCES agents(id) ON DELETE CASCADE
      );
      CREATE INDEX IF NOT EXISTS idx_threads_agent_updated ON threads(agent_id, updated_at DESC);
      CREATE TABLE IF NOT EXISTS messages (
        id TEXT PRIMARY KEY,
        thread_id TEXT NOT NULL,
        role TEXT NOT NULL,
        content TEXT NOT NULL,
        created_at INTEGER NOT NULL,
        run_id TEXT,
        FOREIGN KEY (thread_id) REFERENCES threads(id) ON DELETE CASCADE
      );
      CREATE INDEX IF NOT EXISTS idx_messages_thread_created ON messages(thread_id, created_at);)",
                                    "Failed to init agents tables: ");
      !done)
    return done;

  // Takes pairs of a column name and the full ALTER TABLE statement that adds it. The statements
  // name their table themselves, so they must agree with the table argument whose columns are
  // checked.
  const auto add_missing =
      [&](std::string_view table,
          std::initializer_list<std::pair<std::string_view, std::string_view>> columns)
      -> SchemaResult {
    // The columns are read once per table and not refreshed in the loop, so a column listed twice
    // would be added twice and the second ALTER would fail.
    auto names = schema::column_names(connection, table);
    if (!names) return Unexpected(StorageError::database(names.error().display()));
    for (const auto& [column, statement] : columns) {
      if (std::find(names->begin(), names->end(), column) != names->end()) continue;
      if (auto done = schema::run_batch(connection, std::string(statement), ""); !done) return done;
    }
    return {};
  };
  // SQLite accepts a NOT NULL column on an existing table only with a non-null default, which old
  // rows then show. A table that has just silent and input_source gets the three remaining
  // columns, and a newly created one gets none.
  if (auto done = add_missing(
          "agents",
          {{"silent", "ALTER TABLE agents ADD COLUMN silent INTEGER NOT NULL DEFAULT 0"},
           {"input_source",
            "ALTER TABLE agents ADD COLUMN input_source TEXT NOT NULL DEFAULT 'argument'"},
           {"output_action",
            "ALTER TABLE agents ADD COLUMN output_action TEXT NOT NULL DEFAULT 'replaceSelection'"},
           {"cache_responses",
            "ALTER TABLE agents ADD COLUMN cache_responses INTEGER NOT NULL DEFAULT 0"},
           {"shortcode_trigger",
            "ALTER TABLE agents ADD COLUMN shortcode_trigger TEXT NOT NULL DEFAULT ':'"}});
      !done)
    return done;
  if (auto done = add_missing(
          "threads",
          {{"is_pinned", "ALTER TABLE threads ADD COLUMN is_pinned INTEGER NOT NULL DEFAULT 0"}});
      !done)
    return done;
  // Runs last because is_pinned is certain to exist only after the step above.
  return schema::run_batch(connection,
                           "CREATE INDEX IF NOT EXISTS idx_threads_pinned_updated ON "
                           "threads(is_pinned, updated_at DESC);",
                           "");
}
}  // namespace agents

namespace mcp_servers {
// Both command and url may be NULL, so the table itself does not check that a row has the one its
// transport_kind needs. A new row is disabled unless the insert says otherwise.
SchemaResult init_table(Connection& connection) {
  return schema::run_batch(connection, R"(
      CREATE TABLE IF NOT EXISTS mcp_servers (
        id TEXT PRIMARY KEY,
        display_name TEXT NOT NULL,
        description TEXT,
        transport_kind TEXT NOT NULL,
        command TEXT,
        args_json TEXT NOT NULL DEFAULT '[]',
        env_json TEXT NOT NULL DEFAULT '{}',
        url TEXT,
        headers_json TEXT NOT NULL DEFAULT '{}',
        enabled INTEGER NOT NULL DEFAULT 0,
        created_at INTEGER NOT NULL,
        updated_at INTEGER NOT NULL
      );
      CREATE INDEX IF NOT EXISTS idx_mcp_servers_enabled ON mcp_servers(enabled);)",
                           "Failed to init mcp_servers table: ");
}
}  // namespace mcp_servers

namespace mcp_audit {
// AUTOINCREMENT keeps SQLite from reusing the id of a deleted row. There are no foreign keys, so
// entries remain when the server or agent they name is deleted.
SchemaResult init_table(Connection& connection) {
  return schema::run_batch(connection, R"(
      CREATE TABLE IF NOT EXISTS mcp_audit (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        server_id TEXT NOT NULL,
        tool_id TEXT NOT NULL,
        agent_id TEXT,
        called_at INTEGER NOT NULL,
        success INTEGER NOT NULL,
        error_summary TEXT,
        args_summary TEXT NOT NULL DEFAULT ''
      );
      CREATE INDEX IF NOT EXISTS idx_mcp_audit_called_at ON mcp_audit(called_at DESC);
      CREATE INDEX IF NOT EXISTS idx_mcp_audit_server_id ON mcp_audit(server_id);)",
                           "Failed to init mcp_audit table: ");
}
}  // namespace mcp_audit

namespace mcp_permissions {
// The three-part key allows one decision per server, tool and agent, so a changed decision must
// replace the row. Any decision text outside the CHECK list is rejected by SQLite.
SchemaResult init_table(Connection& connection) {
  return schema::run_batch(connection, R"(
      CREATE TABLE IF NOT EXISTS mcp_permissions (
        server_id TEXT NOT NULL,
        tool_id TEXT NOT NULL,
        agent_id TEXT NOT NULL,
        decision TEXT NOT NULL CHECK (decision IN ('allow_once', 'allow_always', 'never')),
        set_at INTEGER NOT NULL,
        PRIMARY KEY (server_id, tool_id, agent_id)
      );)",
                           "Failed to init mcp_permissions table: ");
}
}  // namespace mcp_permissions

namespace mcp_settings {
// The CHECK limits the table to the row with id 1, which is inserted here so that readers find it.
// On later runs OR IGNORE skips the insert and a stored strict_mode of 1 survives.
SchemaResult init_table(Connection& connection) {
  return schema::run_batch(connection, R"(
      CREATE TABLE IF NOT EXISTS mcp_settings (
        id INTEGER PRIMARY KEY CHECK (id = 1),
        strict_mode INTEGER NOT NULL DEFAULT 0
      );
      INSERT OR IGNORE INTO mcp_settings (id, strict_mode) VALUES (1, 0);)",
                           "Failed to init mcp_settings table: ");
}
}  // namespace mcp_settings

}  // namespace kelvo::storage
