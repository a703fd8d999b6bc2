/*
 * Runs the storage calls for tool permissions, the strict mode setting and audit rows, so that
 * callers need only a DataStore. A function hands storage::on_connection a lambda that makes one
 * storage call on the Connection it is given, and returns the outcome as its own. Nothing is
 * cached or checked here, so an AppError reaches the caller just as on_connection returned it.
 */
#include "kelvo/mcp_lifecycle/permissions.h"

#include "kelvo/storage/mcp.h"
#include "kelvo/storage/pooled_connection.h"

namespace kelvo::mcp {

namespace rows = storage::mcp_permissions;
using storage::Connection;
using storage::DataStore;

Expected<std::vector<rows::PermissionRow>, AppError> list_permissions(
    const DataStore& data, const std::optional<std::string>& server_id) {
  return storage::on_connection(
      data, [&](Connection& connection) { return rows::list_permissions(connection, server_id); });
}

// Test the Expected before the optional: a failed read and an empty answer are different outcomes.
Expected<std::optional<rows::PermissionRow>, AppError> get_permission(const DataStore& data,
                                                                      std::string_view server_id,
                                                                      std::string_view tool_id,
                                                                      std::string_view agent_id) {
  // All three keys are string_views, so swapping two still compiles; delete_permission takes them
  // in the same order.
  return storage::on_connection(data, [&](Connection& connection) {
    return rows::get_permission(connection, server_id, tool_id, agent_id);
  });
}

Expected<void, AppError> set_permission(const DataStore& data, const rows::PermissionRow& row) {
  return storage::on_connection(
      data, [&](Connection& connection) { return rows::set_permission(connection, row); });
}

Expected<void, AppError> delete_permission(const DataStore& data, std::string_view server_id,
                                           std::string_view tool_id, std::string_view agent_id) {
  return storage::on_connection(data, [&](Connection& connection) {
    return rows::delete_permission(connection, server_id, tool_id, agent_id);
  });
}

Expected<void, AppError> set_strict_mode(const DataStore& data, bool enabled) {
  // Written through storage::mcp_settings but read by strict_mode through
  // storage::mcp_permissions, so a change to how the setting is stored must keep both in step.
  return storage::on_connection(data, [&](Connection& connection) {
    return storage::mcp_settings::set_strict_mode(connection, enabled);
  });
}

Expected<bool, AppError> strict_mode(const DataStore& data) {
  return storage::on_connection(
      data, [&](Connection& connection) { return rows::get_strict_mode(connection); });
}

Expected<std::vector<rows::StoredAuditRow>, AppError> list_recent_audit(
    const DataStore& data, const std::optional<std::string>& server_id, std::uint32_t limit) {
  return storage::on_connection(data, [&](Connection& connection) {
    return rows::list_recent_audit(connection, server_id, limit);
  });
}

}  // namespace kelvo::mcp
