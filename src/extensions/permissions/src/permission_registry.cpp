#include "kelvo/extension_permissions/permission_registry.h"

#include "kelvo/host/managed_state.h"

namespace kelvo::extensions {

void ExtensionPermissionRegistry::register_permissions(
    const std::string& extension_id, std::set<std::string> permissions,
    std::map<std::string, nlohmann::json, std::less<>> permission_args) {
  {
    std::lock_guard lock(permissions_mutex_);
    permissions_[extension_id] =
        std::set<std::string, std::less<>>(permissions.begin(), permissions.end());
  }
  std::lock_guard lock(args_mutex_);
  args_[extension_id] = std::move(permission_args);
}

void ExtensionPermissionRegistry::unregister(const std::string& extension_id) {
  {
    std::lock_guard lock(permissions_mutex_);
    permissions_.erase(extension_id);
  }
  std::lock_guard lock(args_mutex_);
  args_.erase(extension_id);
}

kelvo::Expected<void, kelvo::AppError> ExtensionPermissionRegistry::check(
    const std::optional<std::string>& extension_id, std::string_view permission) const {
  if (!extension_id || *extension_id == kHostExtensionId) return {};
  std::lock_guard lock(permissions_mutex_);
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

std::optional<nlohmann::json> ExtensionPermissionRegistry::args_for(
    std::string_view extension_id, std::string_view permission) const {
  std::lock_guard lock(args_mutex_);
  auto it = args_.find(std::string(extension_id));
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
  if (!value)
    return kelvo::Unexpected(kelvo::AppError::permission("Extension '" + std::string(extension_id) +
                                                         "' has no " + name +
                                                         " patterns declared in manifest"));
  if (!value->is_array())
    return kelvo::Unexpected(
        kelvo::AppError::validation("permissionArgs." + name + " must be an array of strings"));
  std::vector<std::string> out;
  out.reserve(value->size());
  for (const auto& entry : *value) {
    if (!entry.is_string())
      return kelvo::Unexpected(
          kelvo::AppError::validation("permissionArgs." + name + " entries must be strings"));
    out.push_back(entry.get<std::string>());
  }
  return out;
}

void install(host::ManagedState& registry) {
  registry.manage(std::make_shared<ExtensionPermissionRegistry>());
}

}  // namespace kelvo::extensions
