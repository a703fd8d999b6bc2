#pragma once
// The permission gate's stored state as the commands read and change it: the
// decisions, the strict-mode switch and the audit trail, each on a connection
// taken from the pool for the call.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/storage/crypto/cipher.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/storage/mcp_permissions.h"

namespace kelvo::mcp {

using storage::mcp_permissions::PermissionRow;
using storage::mcp_permissions::StoredAuditRow;

// By server, tool, agent; only `server_id`'s rows when given.
Expected<std::vector<PermissionRow>, AppError> list_permissions(
    const storage::DataStore& store, const std::optional<std::string>& server_id);
Expected<std::optional<PermissionRow>, AppError> get_permission(const storage::DataStore& store,
                                                                std::string_view server_id,
                                                                std::string_view tool_id,
                                                                std::string_view agent_id);
Expected<void, AppError> set_permission(const storage::DataStore& store, const PermissionRow& row);
Expected<void, AppError> delete_permission(const storage::DataStore& store,
                                           std::string_view server_id, std::string_view tool_id,
                                           std::string_view agent_id);

Expected<void, AppError> set_strict_mode(const storage::DataStore& store, bool enabled);
Expected<bool, AppError> get_strict_mode(const storage::DataStore& store);

// Newest first, at most `limit`, only `server_id`'s rows when given; the
// sealed summaries opened with `key`, one that does not open as it is stored.
Expected<std::vector<StoredAuditRow>, AppError> list_recent_audit(
    const storage::DataStore& store, storage::crypto::cipher::DataKeyView key,
    const std::optional<std::string>& server_id, std::uint32_t limit);

}  // namespace kelvo::mcp
