#include "kelvo/mcp_lifecycle/decisions.h"

#include "kelvo/storage/mcp.h"
#include "kelvo/storage/pooled_connection.h"

namespace kelvo::mcp {

namespace {

namespace rows = storage::mcp_permissions;
namespace cipher = storage::crypto::cipher;

std::string opened(std::string stored, cipher::DataKeyView key) {
  if (!std::string_view(stored).starts_with(cipher::kPrefix)) return stored;
  auto plain = cipher::decrypt(stored, key);
  return plain ? std::move(*plain) : stored;
}

}  // namespace

Expected<std::vector<PermissionRow>, AppError> list_permissions(
    const storage::DataStore& store, const std::optional<std::string>& server_id) {
  return storage::on_connection(store, [&](storage::Connection& connection) {
    return rows::list_permissions(connection, server_id);
  });
}

Expected<std::optional<PermissionRow>, AppError> get_permission(const storage::DataStore& store,
                                                                std::string_view server_id,
                                                                std::string_view tool_id,
                                                                std::string_view agent_id) {
  return storage::on_connection(store, [&](storage::Connection& connection) {
    return rows::get_permission(connection, server_id, tool_id, agent_id);
  });
}

Expected<void, AppError> set_permission(const storage::DataStore& store, const PermissionRow& row) {
  return storage::on_connection(store, [&](storage::Connection& connection) {
    return rows::set_permission(connection, row);
  });
}

Expected<void, AppError> delete_permission(const storage::DataStore& store,
                                           std::string_view server_id, std::string_view tool_id,
                                           std::string_view agent_id) {
  return storage::on_connection(store, [&](storage::Connection& connection) {
    return rows::delete_permission(connection, server_id, tool_id, agent_id);
  });
}

Expected<void, AppError> set_strict_mode(const storage::DataStore& store, bool enabled) {
  return storage::on_connection(store, [&](storage::Connection& connection) {
    return storage::mcp_settings::set_strict_mode(connection, enabled);
  });
}

Expected<bool, AppError> get_strict_mode(const storage::DataStore& store) {
  return storage::on_connection(
      store, [](storage::Connection& connection) { return rows::get_strict_mode(connection); });
}

Expected<std::vector<StoredAuditRow>, AppError> list_recent_audit(
    const storage::DataStore& store, cipher::DataKeyView key,
    const std::optional<std::string>& server_id, std::uint32_t limit) {
  auto listed = storage::on_connection(store, [&](storage::Connection& connection) {
    return rows::list_recent_audit(connection, server_id, limit);
  });
  if (!listed) return listed;
  for (auto& [id, row] : *listed) {
    if (row.error_summary) row.error_summary = opened(std::move(*row.error_summary), key);
    row.args_summary = opened(std::move(row.args_summary), key);
  }
  return listed;
}

}  // namespace kelvo::mcp
