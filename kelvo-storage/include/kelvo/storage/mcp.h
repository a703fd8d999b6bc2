#pragma once
// The MCP client's rows: configured servers (mcp_servers), the strict-mode
// switch (mcp_settings), and, through mcp_permissions.h, the stored tool
// decisions and the audit trail. A server's env, headers, url and arguments
// are stored sealed under the data key; older plain values read as stored.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/storage/crypto/cipher.h"
#include "kelvo/storage/mcp_permissions.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo::storage {
class Connection;
}

namespace kelvo::storage::mcp_servers {

struct McpServerRow {
  std::string id;
  std::string display_name;
  std::optional<std::string> description;
  std::string transport_kind;  // "stdio" or "http"
  std::optional<std::string> command;
  std::string args_json = "[]";
  std::string env_json = "{}";
  std::optional<std::string> url;
  std::string headers_json = "{}";
  bool enabled = false;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::string> cwd;
};

// A new row; an existing id fails with the database's uniqueness error.
Expected<void, StorageError> insert_server(Connection& connection, const McpServerRow& row,
                                           crypto::cipher::DataKeyView key);
// insert_server and, in the same transaction, the removal of decisions and
// audit rows an earlier server of that id left: a reinstall inherits no grant.
Expected<void, StorageError> insert_fresh_server(Connection& connection, const McpServerRow& row,
                                                 crypto::cipher::DataKeyView key);
// A sealed value that does not open under `key` fails, naming the server.
Expected<std::optional<McpServerRow>, StorageError> get_server(Connection& connection,
                                                               std::string_view id,
                                                               crypto::cipher::DataKeyView key);
// Every row, oldest first; a row that does not open is left out and named
// in `unreadable`, so one bad row keeps no other server from running.
struct ServerList {
  std::vector<McpServerRow> rows;
  std::vector<std::pair<std::string, std::string>> unreadable;  // id, why
};
Expected<ServerList, StorageError> list_servers(Connection& connection,
                                                crypto::cipher::DataKeyView key);
Expected<void, StorageError> set_enabled(Connection& connection, std::string_view id, bool enabled);
// The server row, its audit rows and its decisions, in one transaction: a
// server installed later under the same id inherits no grant.
Expected<void, StorageError> delete_server_everywhere(Connection& connection, std::string_view id);

}  // namespace kelvo::storage::mcp_servers

namespace kelvo::storage::mcp_settings {

// Stored and read back as set; the tool-call gate asks for a decision either way.
Expected<void, StorageError> set_strict_mode(Connection& connection, bool enabled);

}  // namespace kelvo::storage::mcp_settings
