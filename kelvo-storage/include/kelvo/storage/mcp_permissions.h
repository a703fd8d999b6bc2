#pragma once
// The MCP permission gate's rows: stored decisions per (server, exact tool
// name, agent) in mcp_permissions, the strict-mode switch in mcp_settings and
// the audit trail in mcp_audit (schema.h).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo::storage {
class Connection;
}

namespace kelvo::storage::mcp_permissions {

enum class PermissionDecision { AllowOnce, AllowAlways, Never };
// "allow_once", "allow_always", "never".
std::string_view to_string(PermissionDecision decision);

struct PermissionRow {
  std::string server_id;
  std::string tool_id;
  std::string agent_id;
  PermissionDecision decision = PermissionDecision::Never;
  std::int64_t set_at = 0;
};

// The stored decision, or nothing. An allow_once row is deleted as it is
// read, so it serves one call. A row holding another text is an error.
Expected<std::optional<PermissionDecision>, StorageError> consume_allow_once(
    Connection& connection, std::string_view server_id, std::string_view tool_id,
    std::string_view agent_id);
// One row per key: a newer decision replaces the older one.
Expected<void, StorageError> set_permission(Connection& connection, const PermissionRow& row);
// Exactly "allow_once", "allow_always" or "never"; else Database "unknown
// permission decision: {}".
Expected<PermissionDecision, StorageError> decision_from_str(std::string_view text);
Expected<std::optional<PermissionRow>, StorageError> get_permission(Connection& connection,
                                                                    std::string_view server_id,
                                                                    std::string_view tool_id,
                                                                    std::string_view agent_id);
// By server, tool, agent; only `server_id`'s rows when given.
Expected<std::vector<PermissionRow>, StorageError> list_permissions(
    Connection& connection, const std::optional<std::string>& server_id);
Expected<void, StorageError> delete_permission(Connection& connection, std::string_view server_id,
                                               std::string_view tool_id, std::string_view agent_id);
Expected<std::int64_t, StorageError> delete_for_server(Connection& connection,
                                                       std::string_view server_id);

// Whether strict mode is on (row 1 of mcp_settings); off without the row.
Expected<bool, StorageError> get_strict_mode(Connection& connection);

struct AuditRow {
  std::string server_id;
  std::string tool_id;
  std::optional<std::string> agent_id;
  std::int64_t called_at = 0;
  bool success = false;
  std::optional<std::string> error_summary;
  std::string args_summary;  // as it is to be stored (the caller seals it)
};
// The newest kAuditRowsKept rows are kept; older ones go as new ones come.
inline constexpr std::int64_t kAuditRowsKept = 10'000;
Expected<void, StorageError> insert_audit(Connection& connection, const AuditRow& row);
// The rows in their order and the trim, as one transaction: all or none.
Expected<void, StorageError> insert_audit_rows(Connection& connection,
                                               std::span<const AuditRow> rows);

struct StoredAuditRow {
  std::int64_t id = 0;
  AuditRow row;  // args_summary and error_summary as stored
};
// Newest first, at most `limit`; only `server_id`'s rows when given.
Expected<std::vector<StoredAuditRow>, StorageError> list_recent_audit(
    Connection& connection, const std::optional<std::string>& server_id, std::uint32_t limit);
Expected<std::int64_t, StorageError> purge_audit_for_server(Connection& connection,
                                                            std::string_view server_id);

}  // namespace kelvo::storage::mcp_permissions
