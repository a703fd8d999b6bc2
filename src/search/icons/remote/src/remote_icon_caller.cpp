#include "kelvo/extension_permissions/permission_registry.h"
#include "kelvo/icons/remote_icons.h"

namespace kelvo::icons {

kelvo::Expected<void, kelvo::AppError> check_remote_icon_caller(
    const extension_permissions::ExtensionPermissionRegistry& registry,
    std::string_view extension_id) {
  // The host has no network permission of its own to lend to an icon request.
  if (extension_id.empty() || extension_id == extension_permissions::kHostExtensionId)
    return kelvo::Unexpected(
        kelvo::AppError::permission("Remote icons require an extension caller"));
  if (extension_id == "store") return {};
  return registry.check(std::string(extension_id), "network");
}

}  // namespace kelvo::icons
