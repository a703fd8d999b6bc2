#pragma once
// The tool-call decisions, the strict-mode switch and the call audit as the
// commands read and change them: each call takes one pooled connection.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/storage/mcp_permissions.h"

namespace kelvo::mcp {

Expected<std::vector<storage::mcp_permissions::PermissionRow>, AppError> list_permissions(
    const storage::DataStore& data, const std::optional<std::string>& server_id);
Expected<std::optional<storage::mcp_permissions::PermissionRow>, AppError> get_permission(
    const storage::DataStore& data, std::string_view server_id, std::string_view tool_id,
    std::string_view agent_id);
Expected<void, AppError> set_permission(const storage::DataStore& data,
                                        const storage::mcp_permissions::PermissionRow& row);
Expected<void, AppError> delete_permission(const storage::DataStore& data,
                                           std::string_view server_id, std::string_view tool_id,
                                           std::string_view agent_id);

Expected<void, AppError> set_strict_mode(const storage::DataStore& data, bool enabled);
Expected<bool, AppError> strict_mode(const storage::DataStore& data);

// Newest first, at most `limit`; only `server_id`'s rows when given.
Expected<std::vector<storage::mcp_permissions::StoredAuditRow>, AppError> list_recent_audit(
    const storage::DataStore& data, const std::optional<std::string>& server_id,
    std::uint32_t limit);

}  // namespace kelvo::mcp
