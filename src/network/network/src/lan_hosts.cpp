/*
 * Decides which LAN hosts a caller may reach and keeps the ones approved for each extension. A
 * policy starts from what the extension's manifest declares and then gains its stored approvals.
 * Hosts are added, listed and removed as rows through a storage connection, and a new one must
 * first pass the same parser as a manifest entry.
 */
#include "kelvo/network/lan_hosts.h"

#include "kelvo/base/ascii.h"
#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/network/client_pool.h"
#include "kelvo/storage/pooled_connection.h"

namespace kelvo::network {

namespace {

namespace rows = storage::lan_allowed_hosts;

// " NAS.Local. " becomes "nas.local"; text of nothing but whitespace becomes empty.
std::string normalised(std::string_view host) {
  const auto begin = host.find_first_not_of(" \t\r\n\f\v");
  if (begin == std::string_view::npos) return {};
  host = host.substr(begin, host.find_last_not_of(" \t\r\n\f\v") - begin + 1);
  while (host.ends_with('.')) host.remove_suffix(1);
  return ascii::lower(host);
}

}  // namespace

// Has three outcomes: no policy for the host itself or an extension without "network:lan", an
// error when "network" is missing beside it, and otherwise the declared policy.
kelvo::Expected<std::optional<network_rules::LanPolicy>, kelvo::AppError> lan_policy_manifest(
    const extension_permissions::ExtensionPermissionRegistry& registry,
    const std::string& extension_id) {
  if (extension_id == extension_permissions::kHostExtensionId ||
      !registry.check(extension_id, "network:lan"))
    return std::nullopt;
  if (auto network = registry.check(extension_id, "network"); !network)
    return kelvo::Unexpected(std::move(network).error());
  const auto declared = registry.args_for(extension_id, "network:lan");
  // The pointer refers into declared, which must therefore stay alive during the call; null stands
  // for no declared arguments.
  auto policy = network_rules::LanPolicy::from_manifest(declared ? &*declared : nullptr);
  if (!policy) return kelvo::Unexpected(std::move(policy).error());
  return std::optional(std::move(*policy));
}

kelvo::Expected<std::optional<network_rules::LanPolicy>, kelvo::AppError> build_lan_policy(
    const extension_permissions::ExtensionPermissionRegistry& registry,
    const storage::DataStore& store, const std::optional<std::string>& caller) {
  if (!caller) return std::nullopt;
  // This caller gets a default policy, with neither a manifest nor stored approvals read.
  if (*caller == "store") return std::optional(network_rules::LanPolicy{});
  auto manifest = lan_policy_manifest(registry, *caller);
  // Passes on both an error and "no policy". Stored approvals are read only after this, so they
  // can widen a manifest's policy but never create one.
  if (!manifest || !*manifest) return manifest;
  auto approved = list_lan_hosts(store, *caller);
  if (!approved) return kelvo::Unexpected(std::move(approved).error());
  std::vector<network_rules::LanUserHost> hosts;
  for (const auto& row : *approved) hosts.push_back({row.host, row.port});
  (*manifest)->merge_user_hosts(hosts);
  return manifest;
}

// Mirrors the early returns of build_lan_policy, so the two must change together. A manifest error
// gives false, because that function then returns before it reads the store.
bool lan_policy_reads_store(const extension_permissions::ExtensionPermissionRegistry& registry,
                            const std::optional<std::string>& caller) {
  if (!caller || *caller == "store") return false;
  const auto manifest = lan_policy_manifest(registry, *caller);
  return manifest && *manifest;
}

kelvo::Expected<void, kelvo::AppError> validate_lan_host(std::string_view host,
                                                         std::uint16_t port) {
  // Built like a manifest's list, "nas.local" and 8080 giving ["nas.local:8080"], so approvals and
  // declarations obey the same rules.
  const kelvo::Json entry = kelvo::Json::array({std::string(host) + ":" + std::to_string(port)});
  auto policy = network_rules::LanPolicy::from_manifest(&entry);
  if (!policy) return kelvo::Unexpected(std::move(policy).error());
  return {};
}

kelvo::Expected<std::vector<LanAllowedHost>, kelvo::AppError> list_lan_hosts(
    const storage::DataStore& store, const std::string& extension_id) {
  return storage::on_connection(
      store, [&](storage::Connection& connection) { return rows::list(connection, extension_id); });
}

kelvo::Expected<LanAllowedHost, kelvo::AppError> add_lan_host(
    const storage::DataStore& store, const std::string& extension_id, std::string_view host,
    std::uint16_t port, const std::string& label, std::int64_t now_millis) {
  // The cleaned text is both checked and stored, so the row holds exactly what passed.
  const std::string clean = normalised(host);
  if (auto valid = validate_lan_host(clean, port); !valid)
    return kelvo::Unexpected(std::move(valid).error());
  return storage::on_connection(store, [&](storage::Connection& connection) {
    return rows::add(connection, extension_id, clean, port, label, now_millis);
  });
}

kelvo::Expected<bool, kelvo::AppError> remove_lan_host(const storage::DataStore& store,
                                                       ScopedHttpClientPool* pool,
                                                       const std::string& extension_id,
                                                       const std::string& host,
                                                       std::uint16_t port) {
  auto removed = storage::on_connection(store, [&](storage::Connection& connection) {
    return rows::remove(connection, extension_id, host, port);
  });
  // Only after a row has really gone, so a failed or empty removal leaves the extension's pooled
  // clients alone. A null pool skips the eviction.
  if (removed && *removed && pool) pool->evict_extension(extension_id);
  return removed;
}

kelvo::Expected<kelvo::Json, kelvo::AppError> lan_devices_for_caller(
    const extension_permissions::ExtensionPermissionRegistry& registry,
    const storage::DataStore& store, const std::optional<std::string>& caller) {
  if (auto allowed = registry.check(caller, "network:lan"); !allowed)
    return kelvo::Unexpected(std::move(allowed).error());
  kelvo::Json devices = kelvo::Json::array();
  // A check that passes without a caller gives an empty list, as there is no extension whose rows
  // could be read.
  if (!caller) return devices;
  auto approved = list_lan_hosts(store, *caller);
  if (!approved) return kelvo::Unexpected(std::move(approved).error());
  for (const auto& row : *approved)
    devices.push_back(kelvo::Json{{"host", row.host}, {"port", row.port}, {"label", row.label}});
  return devices;
}

}  // namespace kelvo::network
