#pragma once
// The schema of the main database "kelvo_data.db", schema version 15: every
// table, its columns in creation order, and the operation that creates it.
// Times are milliseconds since the Unix epoch unless a column says otherwise.
// "(vN)" marks what migration N added to a database older than it; anything
// unmarked exists since the baseline (v1). Columns marked [enc] hold
// field-encrypted text ("enc:v1:…", see crypto/cipher.h).
//
// Each init_table creates what is missing and completes older forms of its
// tables; it opens no transaction of its own (the baseline migration's holds
// it). Failures are Database errors whose text names the failed step.

#include "kelvo/base/expected.h"
#include "kelvo/storage/connection.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo::storage {

using SchemaResult = Expected<void, StorageError>;

// True when `table` has `column`. A failing probe counts as missing, so the
// statement that adds the column reports the real problem.
bool has_column(Connection& connection, std::string_view table, std::string_view column);

// clipboard_items: id TEXT PK; item_type TEXT NOT NULL ("text", "html",
// "rtf", "image", "files"); content TEXT [enc] (an image's cached file path);
// preview TEXT [enc]; created_at REAL NOT NULL (ms, float); favorite INTEGER
// NOT NULL DEFAULT 0; metadata TEXT (JSON); source_app TEXT (JSON, added);
// redacted_kinds TEXT (comma-joined, added); content_hash BLOB (32-byte
// HMAC-SHA-256 under the data key, added); custom_title TEXT [enc] (added; v12).
// Indexes idx_clipboard_fav_created_id (favorite, created_at DESC, id DESC),
// idx_clipboard_hash (item_type, content_hash).
namespace clipboard {
SchemaResult init_table(Connection& connection);
}

// snippets: id TEXT PK; keyword TEXT; expansion TEXT NOT NULL [enc]; name TEXT
// NOT NULL; created_at REAL NOT NULL; pinned INTEGER NOT NULL DEFAULT 0;
// is_private INTEGER NOT NULL DEFAULT 0 (v4); redacted_kinds TEXT (added).
// Index idx_snippets_is_private (is_private).
namespace snippets {
SchemaResult init_table(Connection& connection);
}

// notes: id TEXT PK; title TEXT NOT NULL [enc]; body TEXT NOT NULL [enc];
// created_at REAL NOT NULL; updated_at REAL NOT NULL; pinned INTEGER NOT NULL
// DEFAULT 0. Index idx_notes_pinned_updated ((pinned != 0) DESC, updated_at
// DESC) (v15).
// sticky_notes: note_id TEXT PK; x, y, width, height REAL NOT NULL (logical
// points); created_at REAL NOT NULL.
// (Both created by the baseline migration itself.)

// shortcuts: id TEXT PK; object_id TEXT NOT NULL UNIQUE; item_name TEXT NOT
// NULL; item_type TEXT NOT NULL; item_path TEXT; shortcut TEXT NOT NULL (chord
// text); created_at REAL NOT NULL; item_icon TEXT (always added last).
namespace shortcuts {
SchemaResult init_table(Connection& connection);
}

// extension_storage: extension_id TEXT NOT NULL; key TEXT NOT NULL; value TEXT
// NOT NULL; PK (extension_id, key). Index idx_ext_storage_ext_id.
namespace extension_kv {
SchemaResult init_table(Connection& connection);
}

// extension_preferences: extension_id TEXT NOT NULL; command_id TEXT NOT NULL
// DEFAULT '' ('' = extension level); key TEXT NOT NULL; value TEXT NOT NULL
// ([enc] when is_encrypted); is_encrypted INTEGER NOT NULL DEFAULT 0;
// updated_at INTEGER NOT NULL; PK (extension_id, command_id, key).
// Index idx_ext_prefs_extension.
namespace extension_preferences {
SchemaResult init_table(Connection& connection);
}

// extension_cache: extension_id TEXT NOT NULL; key TEXT NOT NULL; value TEXT
// NOT NULL; expires_at INTEGER (Unix seconds; NULL = never); PK (extension_id,
// key). Indexes idx_ext_cache_ext_id, idx_ext_cache_expiry (expires_at).
namespace extension_cache {
SchemaResult init_table(Connection& connection);
}

// extension_state: extension_id TEXT NOT NULL; key TEXT NOT NULL; value_json
// TEXT NOT NULL (compact JSON); updated_at INTEGER NOT NULL; PK (extension_id,
// key). Index idx_ext_state_ext_id.
namespace extension_state {
SchemaResult init_table(Connection& connection);
}

// shell_trusted_binaries: extension_id TEXT NOT NULL; binary_path TEXT NOT
// NULL; trusted_at INTEGER NOT NULL; PK (extension_id, binary_path).
namespace shell {
SchemaResult init_table(Connection& connection);
}

// extension_timers: timer_id TEXT NOT NULL (UUID v4); extension_id TEXT NOT
// NULL; command_id TEXT NOT NULL; args_json TEXT NOT NULL DEFAULT '{}';
// fire_at INTEGER NOT NULL; created_at INTEGER NOT NULL; fired INTEGER NOT
// NULL DEFAULT 0; fired_at INTEGER; PK (extension_id, timer_id).
// Index idx_extension_timers_fire_at (fired, fire_at).
namespace timers {
SchemaResult init_table(Connection& connection);
}

// command_arg_defaults: extension_id TEXT NOT NULL; command_id TEXT NOT NULL
// ("dynamic:" prefix for dynamic commands); values_json TEXT NOT NULL;
// updated_at INTEGER NOT NULL; PK (extension_id, command_id).
// Index idx_command_arg_defaults_extension.
namespace command_arg_defaults {
SchemaResult init_table(Connection& connection);
}

// searchbar_accessory_state: extension_id TEXT NOT NULL; command_id TEXT NOT
// NULL; value TEXT NOT NULL; updated_at INTEGER NOT NULL; PK (extension_id,
// command_id). Index idx_searchbar_accessory_extension.
namespace searchbar_accessory {
SchemaResult init_table(Connection& connection);
}

// cloud_sync_items_journal: item_id TEXT PK; category_id TEXT NOT NULL;
// last_uploaded_hash BLOB (32-byte SHA-256); server_version INTEGER; is_dirty
// INTEGER NOT NULL DEFAULT 0; is_tombstone INTEGER NOT NULL DEFAULT 0.
// cloud_sync_cursor: scope TEXT PK CHECK (scope = 'global'); cursor INTEGER
// NOT NULL DEFAULT 0; device_id TEXT NOT NULL (UUID v4, seeded once);
// last_full_sync_at_ms INTEGER.
namespace cloud_sync_state {
SchemaResult init_table(Connection& connection);
}

// cloud_sync_e2ee_local (at most one row): scope TEXT PK CHECK (scope =
// 'global'); enrolled INTEGER NOT NULL; key_version INTEGER NOT NULL;
// wrapped_master_seed TEXT; kdf_salt BLOB; kdf_m_cost INTEGER (KiB);
// kdf_t_cost INTEGER; kdf_p_cost INTEGER; updated_at_ms INTEGER NOT NULL;
// mode TEXT NOT NULL DEFAULT 'passphrase' (v10); kcv BLOB (v10);
// finalize_pending INTEGER NOT NULL DEFAULT 0 (v10).
namespace cloud_sync_e2ee_local {
SchemaResult init_table(Connection& connection);
// The column list after "CREATE TABLE IF NOT EXISTS <name> ", shared with the
// rebuild of migration 10.
extern const char* const kColumns;
}  // namespace cloud_sync_e2ee_local

// runs_history: id TEXT PK; kind TEXT NOT NULL; label TEXT NOT NULL; status
// TEXT NOT NULL; extension_id TEXT; started_at INTEGER NOT NULL; ended_at
// INTEGER; cancellable INTEGER NOT NULL; error_message TEXT; subject_id TEXT;
// tail_output TEXT; quiet_success INTEGER NOT NULL DEFAULT 0 (v11).
// Index idx_runs_history_started_at (started_at DESC).
namespace runs_history {
SchemaResult init_table(Connection& connection);
}

// script_directories: path TEXT PK; added_at INTEGER NOT NULL.
namespace script_directories {
SchemaResult init_table(Connection& connection);
}

// file_search_selections: query_prefix TEXT NOT NULL; file_id TEXT NOT NULL;
// count INTEGER NOT NULL DEFAULT 1; last_used INTEGER NOT NULL (Unix seconds);
// PK (query_prefix, file_id). (Created by the baseline migration itself.)
// file_search_pinned: file_id TEXT PK; path TEXT NOT NULL; pinned_at INTEGER
// NOT NULL (Unix seconds).
namespace file_search_pinned {
SchemaResult init_table(Connection& connection);
}

// agents: id TEXT PK; name TEXT NOT NULL; description TEXT; system_prompt TEXT
// NOT NULL; provider_id TEXT NOT NULL; model_id TEXT NOT NULL; tool_selection
// TEXT NOT NULL DEFAULT '[]'; silent INTEGER NOT NULL DEFAULT 0; input_source
// TEXT NOT NULL DEFAULT 'argument'; output_action TEXT NOT NULL DEFAULT
// 'replaceSelection'; cache_responses INTEGER NOT NULL DEFAULT 0;
// shortcode_trigger TEXT NOT NULL DEFAULT ':'; created_at, updated_at INTEGER
// NOT NULL.
// threads: id TEXT PK; agent_id TEXT NOT NULL → agents(id) ON DELETE CASCADE;
// title TEXT; is_pinned INTEGER NOT NULL DEFAULT 0 (v6); provider_id TEXT
// (v9); model_id TEXT (v9); created_at, updated_at INTEGER NOT NULL.
// messages: id TEXT PK; thread_id TEXT NOT NULL → threads(id) ON DELETE
// CASCADE; role TEXT NOT NULL; content TEXT NOT NULL (JSON); created_at
// INTEGER NOT NULL; run_id TEXT.
// Indexes idx_threads_agent_updated (agent_id, updated_at DESC),
// idx_messages_thread_created (thread_id, created_at),
// idx_threads_pinned_updated (is_pinned, updated_at DESC) (v6),
// idx_threads_agent_pinned_updated (agent_id, is_pinned DESC, updated_at
// DESC) (v14).
namespace agents {
SchemaResult init_table(Connection& connection);
}

// mcp_servers: id TEXT PK; display_name TEXT NOT NULL; description TEXT;
// transport_kind TEXT NOT NULL ("stdio" | "http"); command TEXT; args_json
// TEXT NOT NULL DEFAULT '[]'; env_json TEXT NOT NULL DEFAULT '{}' [enc]; url
// TEXT; headers_json TEXT NOT NULL DEFAULT '{}' [enc]; enabled INTEGER NOT
// NULL DEFAULT 0; created_at, updated_at INTEGER NOT NULL; cwd TEXT (v13).
// Index idx_mcp_servers_enabled.
namespace mcp_servers {
SchemaResult init_table(Connection& connection);
}

// mcp_audit: id INTEGER PK AUTOINCREMENT; server_id TEXT NOT NULL; tool_id
// TEXT NOT NULL; agent_id TEXT; called_at INTEGER NOT NULL; success INTEGER
// NOT NULL; error_summary TEXT; args_summary TEXT NOT NULL DEFAULT ''.
// Indexes idx_mcp_audit_called_at (called_at DESC), idx_mcp_audit_server_id.
namespace mcp_audit {
SchemaResult init_table(Connection& connection);
}

// mcp_permissions: server_id, tool_id, agent_id TEXT NOT NULL; decision TEXT
// NOT NULL CHECK IN ('allow_once', 'allow_always', 'never'); set_at INTEGER
// NOT NULL; PK (server_id, tool_id, agent_id).
namespace mcp_permissions {
SchemaResult init_table(Connection& connection);
}

// mcp_settings (one row, seeded): id INTEGER PK CHECK (id = 1); strict_mode
// INTEGER NOT NULL DEFAULT 0.
namespace mcp_settings {
SchemaResult init_table(Connection& connection);
}

// item_aliases: object_id TEXT PK; alias TEXT NOT NULL UNIQUE; item_name TEXT
// NOT NULL; item_type TEXT NOT NULL; created_at INTEGER NOT NULL.
// oauth_tokens: composite_key TEXT PK ("<extension>:<provider>"); extension_id
// TEXT NOT NULL; provider_id TEXT NOT NULL; access_token_enc TEXT NOT NULL
// [enc]; refresh_token_enc TEXT [enc]; token_type TEXT NOT NULL DEFAULT
// 'Bearer'; scopes TEXT NOT NULL (JSON array); expires_at INTEGER; created_at,
// updated_at INTEGER NOT NULL (all three in Unix seconds).
// Index idx_oauth_tokens_ext_id.
// extension_onboarding: extension_id TEXT PK; completed_at INTEGER NOT NULL
// (Unix seconds).
// (All three created by the baseline migration itself.)

// walkthrough_state (v2): task_id TEXT PK; completed_at INTEGER NOT NULL;
// source TEXT NOT NULL. walkthrough_meta (v2): key TEXT PK; value TEXT NOT NULL.

// query_history (v3): sequence INTEGER PK AUTOINCREMENT; query TEXT NOT NULL
// UNIQUE.
namespace query_history {
SchemaResult init_table(Connection& connection);
}

// search_items (v5): id TEXT PK; category TEXT NOT NULL; data TEXT NOT NULL
// (JSON). search_favorites (v5): object_id TEXT PK.
// lan_allowed_hosts (v7): id TEXT NOT NULL PK; extension_id TEXT NOT NULL; host
// TEXT NOT NULL; port INTEGER NOT NULL; label TEXT NOT NULL DEFAULT '';
// created_at INTEGER NOT NULL; UNIQUE (extension_id, host, port).
// Index idx_lan_hosts_extension.
// ai_credentials (v8): credential_id TEXT PK; ciphertext TEXT NOT NULL [enc];
// updated_at INTEGER NOT NULL.
// (Created by their migrations.)

}  // namespace kelvo::storage
