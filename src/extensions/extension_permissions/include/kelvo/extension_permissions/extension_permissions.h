#pragma once
// What each extension may do: the permissions it declared (once consent
// covers them) and the manifest's "permissionArgs" values that narrow some of
// them. One instance for the whole process; every command that acts for an
// extension asks `check` first (the families below the extensions through
// permission_checks::PermissionChecks). Nothing is persisted: the front end
// registers each extension again after every start.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json.h"
#include "kelvo/permission_checks/permission_checks.h"

namespace kelvo::host {
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::extension_permissions {

// The identifier the host acts under; `check` lets it through unlooked-up.
inline constexpr std::string_view kHostExtensionId = "kelvo";

// The answer to one host call of an extension. An allowed call carries no
// text, so answering it allocates nothing.
struct PermissionCheckResult {
  bool allowed = false;
  // The permission a refused call of the table needs; empty otherwise.
  std::string_view required_permission;
  std::string reason;  // empty when allowed
};
// {"allowed":true}, or with "requiredPermission" (when known) and "reason".
void to_json(kelvo::Json& out, const PermissionCheckResult& result);

class ExtensionPermissionRegistry final : public permission_checks::PermissionChecks {
 public:
  // Replaces the extension's earlier entry whole in both tables, never merges.
  void register_permissions(const std::string& extension_id, std::set<std::string> permissions,
                            std::map<std::string, kelvo::Json, std::less<>> permission_args);
  void unregister(const std::string& extension_id);

  // A null identifier (the host's windows) and the host identifier pass.
  kelvo::Expected<void, kelvo::AppError> check(const std::optional<std::string>& extension_id,
                                               std::string_view permission) const override;

  // The scope of "shell:open-url" (opener_scope) over the extension's declared schemes.
  kelvo::Expected<void, kelvo::AppError> check_url_scheme(std::string_view extension_id,
                                                          std::string_view url) const override;

  // The front end's per-message gate: the host call table, then the
  // permission table. No shortcut for the host id here.
  PermissionCheckResult check_call(std::string_view extension_id, std::string_view call_type) const;

  // A copy of the "permissionArgs" value for the permission, whether or not
  // the permission itself was declared.
  std::optional<kelvo::Json> args_for(std::string_view extension_id,
                                      std::string_view permission) const;

  // The permission's argument as a list of strings, in declared order.
  kelvo::Expected<std::vector<std::string>, kelvo::AppError> string_array_args(
      std::string_view extension_id, std::string_view permission) const;

 private:
  struct IdHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
  };
  template <class V>
  using ById = std::unordered_map<std::string, V, IdHash, std::equal_to<>>;

  // Each table has its own lock; no operation holds both. Checks only read,
  // so they share the lock.
  mutable std::shared_mutex permissions_mutex_;
  ById<std::set<std::string, std::less<>>> permissions_;
  mutable std::shared_mutex args_mutex_;
  ById<std::map<std::string, kelvo::Json, std::less<>>> args_;
};

// Registers the empty registry as managed state, also as the PermissionChecks.
void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::extension_permissions
