#pragma once
// The local-network endpoints the user approved per extension, and the LAN
// policy of one request: the manifest's endpoints with the approvals merged
// in, read afresh every time so that a change counts from the next request.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json.h"
#include "kelvo/network_rules/lan_policy.h"
#include "kelvo/storage/lan_allowed_hosts.h"

namespace kelvo::extension_permissions {
class ExtensionPermissionRegistry;
}
namespace kelvo::storage {
class DataStore;
}

namespace kelvo::network {

class ScopedHttpClientPool;
using storage::lan_allowed_hosts::LanAllowedHost;

// The LAN endpoints the extension's manifest declares: none when it is not
// registered or lacks "network:lan"; with it, "network" is required too.
kelvo::Expected<std::optional<network_rules::LanPolicy>, kelvo::AppError> lan_policy_manifest(
    const extension_permissions::ExtensionPermissionRegistry& registry,
    const std::string& extension_id);

// None without a caller or without "network:lan"; an empty policy for the store.
kelvo::Expected<std::optional<network_rules::LanPolicy>, kelvo::AppError> build_lan_policy(
    const extension_permissions::ExtensionPermissionRegistry& registry,
    const storage::DataStore& store, const std::optional<std::string>& caller);

// Whether `build_lan_policy` reads the store for this caller: only when its
// manifest declares LAN endpoints, which the user's approvals then extend.
bool lan_policy_reads_store(const extension_permissions::ExtensionPermissionRegistry& registry,
                            const std::optional<std::string>& caller);

// "host:port" by the endpoint grammar.
kelvo::Expected<void, kelvo::AppError> validate_lan_host(std::string_view host, std::uint16_t port);

kelvo::Expected<std::vector<LanAllowedHost>, kelvo::AppError> list_lan_hosts(
    const storage::DataStore& store, const std::string& extension_id);
// Trimmed, without trailing dots, lower case; validated; stored once per endpoint.
kelvo::Expected<LanAllowedHost, kelvo::AppError> add_lan_host(
    const storage::DataStore& store, const std::string& extension_id, std::string_view host,
    std::uint16_t port, const std::string& label, std::int64_t now_millis);
// The stored values exactly; a removal evicts the extension's pooled clients.
kelvo::Expected<bool, kelvo::AppError> remove_lan_host(const storage::DataStore& store,
                                                       ScopedHttpClientPool* pool,
                                                       const std::string& extension_id,
                                                       const std::string& host, std::uint16_t port);
// [{"host","port","label"}] of the caller's approvals; [] without a caller.
kelvo::Expected<kelvo::Json, kelvo::AppError> lan_devices_for_caller(
    const extension_permissions::ExtensionPermissionRegistry& registry,
    const storage::DataStore& store, const std::optional<std::string>& caller);

}  // namespace kelvo::network
