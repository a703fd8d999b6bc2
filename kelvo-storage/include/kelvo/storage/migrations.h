#pragma once
// The numbered schema migrations of the main database. The number of the last
// migration applied is kept in the file's SQLite user version, so each runs
// once in the life of a database, each in its own transaction.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "kelvo/base/expected.h"
#include "kelvo/storage/connection.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo::storage::migrations {

using Result = Expected<void, StorageError>;

struct Migration {
  std::uint32_t version;
  std::string_view name;
  Result (*apply)(Connection&);
};

extern const std::array<Migration, 15> MIGRATIONS;

std::uint32_t latest_version();

// Applies every entry of MIGRATIONS above the stored version. Every failure is
// a Database error; migrations committed before it stay committed.
Result run(Connection& connection);
// The same over any ordered table.
Result run(Connection& connection, std::span<const Migration> table);

SqliteResult<std::int64_t> user_version(Connection& connection);

Result baseline(Connection& connection);
Result migration_2_walkthrough(Connection& connection);
Result migration_3_query_history(Connection& connection);
Result migration_4_snippets_is_private(Connection& connection);
Result migration_5_search_engine_tables(Connection& connection);
Result migration_6_threads_is_pinned(Connection& connection);
Result migration_7_lan_allowed_hosts(Connection& connection);
Result migration_8_ai_credentials(Connection& connection);
Result migration_9_threads_provider_override(Connection& connection);
Result migration_10_e2ee_local_v2(Connection& connection);
Result migration_11_runs_history_quiet_success(Connection& connection);
Result migration_12_clipboard_custom_title(Connection& connection);
Result migration_13_mcp_servers_cwd(Connection& connection);
Result migration_14_threads_agent_pinned_updated(Connection& connection);
Result migration_15_notes_pinned_updated(Connection& connection);

}  // namespace kelvo::storage::migrations
