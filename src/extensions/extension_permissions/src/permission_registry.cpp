/*
 * Keeps, for each extension id, the set of declared permissions and the JSON arguments that go
 * with them, and answers whether a call or a permission is open to that extension.
 * register_permissions fills two maps, each behind its own mutex, and unregister removes from
 * both; the locks are taken one after the other, not nested. check and check_call read the
 * permission map, args_for the argument map, and string_array_args builds on args_for. Refusals
 * are returned as values that carry a reason text.
 */
#include "kelvo/extension_permissions/extension_permissions.h"

#include <mutex>

#include "call_table.h"
#include "kelvo/extension_permissions/opener_scope.h"
#include "kelvo/host/managed_state.h"

namespace kelvo::extension_permissions {

// By hand: an allowed check is written as "allowed" alone.
void to_json(kelvo::Json& out, const PermissionCheckResult& result) {
  out = kelvo::Json::object();
  out["allowed"] = result.allowed;
  if (result.allowed) return;
  // check_call leaves the permission empty for a call type it does not recognize, so that refusal
  // is written with "reason" alone.
  if (!result.required_permission.empty())
    out["requiredPermission"] = std::string(result.required_permission);
  out["reason"] = result.reason;
}

// Registering an id again replaces its permissions and arguments whole; nothing is merged. An
// empty permission set still makes the id known, so later refusals speak of a missing permission
// and not of a missing registration.
void ExtensionPermissionRegistry::register_permissions(
    const std::string& extension_id, std::set<std::string> permissions,
    std::map<std::string, kelvo::Json, std::less<>> permission_args) {
  {
    std::unique_lock lock(permissions_mutex_);
    // The set is rebuilt with a transparent comparator, a different type from the parameter's, so
    // that the checks can search it by string_view.
    permissions_[extension_id] =
        std::set<std::string, std::less<>>(permissions.begin(), permissions.end());
  }
  std::unique_lock lock(args_mutex_);
  args_[extension_id] = std::move(permission_args);
}

void ExtensionPermissionRegistry::unregister(const std::string& extension_id) {
  {
    std::unique_lock lock(permissions_mutex_);
    permissions_.erase(extension_id);
  }
  std::unique_lock lock(args_mutex_);
  args_.erase(extension_id);
}

kelvo::Expected<void, kelvo::AppError> ExtensionPermissionRegistry::check(
    const std::optional<std::string>& extension_id, std::string_view permission) const {
  // No id, or the host's own id, passes before any lookup and so needs no registration. check_call
  // makes no such exception.
  if (!extension_id || *extension_id == kHostExtensionId) return {};
  std::shared_lock lock(permissions_mutex_);
  auto it = permissions_.find(*extension_id);
  if (it == permissions_.end())
    return kelvo::Unexpected(kelvo::AppError::permission(
        "Extension \"" + *extension_id + "\" is not registered in the core permission registry."));
  if (!it->second.contains(permission))
    return kelvo::Unexpected(
        kelvo::AppError::permission("Extension \"" + *extension_id + "\" requires the \"" +
                                    std::string(permission) + "\" permission."));
  return {};
}

kelvo::Expected<void, kelvo::AppError> ExtensionPermissionRegistry::check_url_scheme(
    std::string_view extension_id, std::string_view url) const {
  return opener_scope::check_url_allowed(url, opener_scope::declared_schemes(*this, extension_id));
}

PermissionCheckResult ExtensionPermissionRegistry::check_call(std::string_view extension_id,
                                                              std::string_view call_type) const {
  // The order decides the answer: an unknown call type is refused first, then a call that needs no
  // permission is allowed, even for an unregistered extension, and only then is the extension's
  // set consulted.
  const HostCall* call = find_host_call(call_type);
  if (!call)
    return {false,
            {},
            "Call \"" + std::string(call_type) +
                "\" is not a recognized extension API \u2014 refusing by default (fail closed)."};
  if (call->permission.empty()) return {true, {}, {}};
  std::shared_lock lock(permissions_mutex_);
  auto it = permissions_.find(extension_id);
  if (it == permissions_.end())
    return {false, call->permission,
            "Extension \"" + std::string(extension_id) +
                "\" is not registered in the permission registry."};
  if (!it->second.contains(call->permission))
    return {false, call->permission,
            "Extension \"" + std::string(extension_id) + "\" called \"" + std::string(call_type) +
                "\" but did not declare permission \"" + std::string(call->permission) +
                "\" in its manifest.json"};
  return {true, {}, {}};
}

std::optional<kelvo::Json> ExtensionPermissionRegistry::args_for(
    std::string_view extension_id, std::string_view permission) const {
  // The value is copied out while the lock is held, so the caller's copy is unaffected by a later
  // register or unregister. A declared JSON null counts as a value here, not as absent.
  std::shared_lock lock(args_mutex_);
  auto it = args_.find(extension_id);
  if (it == args_.end()) return std::nullopt;
  auto arg = it->second.find(permission);
  if (arg == it->second.end()) return std::nullopt;
  return arg->second;
}

kelvo::Expected<std::vector<std::string>, kelvo::AppError>
ExtensionPermissionRegistry::string_array_args(std::string_view extension_id,
                                               std::string_view permission) const {
  const auto value = args_for(extension_id, permission);
  const std::string name(permission);
  // An undeclared argument is a permission error, while a declared one of the wrong shape is a
  // validation error.
  if (!value)
    return kelvo::Unexpected(kelvo::AppError::permission("Extension '" + std::string(extension_id) +
                                                         "' has no " + name +
                                                         " patterns declared in manifest"));
  if (!value->is_array())
    return kelvo::Unexpected(
        kelvo::AppError::validation("permissionArgs." + name + " must be an array of strings"));
  std::vector<std::string> out;
  out.reserve(value->size());
  // One bad entry refuses the whole list: ["a", 1] gives an error, not ["a"]. An empty array
  // succeeds with an empty list.
  for (const auto& entry : *value) {
    if (!entry.is_string())
      return kelvo::Unexpected(
          kelvo::AppError::validation("permissionArgs." + name + " entries must be strings"));
    out.push_back(entry.get<std::string>());
  }
  return out;
}

void install(host::ManagedState& registry, const host::InstallEnv&) {
  auto permissions = std::make_shared<ExtensionPermissionRegistry>();
  // Both entries share one object. This line must come first, because the next one moves the
  // pointer away.
  registry.manage<permission_checks::PermissionChecks>(permissions);
  registry.manage(std::move(permissions));
}

}  // namespace kelvo::extension_permissions
