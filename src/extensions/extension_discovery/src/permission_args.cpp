// The manifest's permission arguments: the rules live with the permission
// registry, which also checks the declarations that calls bring.

#include "kelvo/extension_permissions/permission_args.h"
#include "kelvo/extension_discovery/validation.h"

namespace kelvo::extension_discovery {

Expected<void, AppError> validate_permission_args(const ExtensionManifest& m) {
  return extension_permissions::validate_permission_args(
      m.permissions, m.permission_args ? &*m.permission_args : nullptr);
}

}  // namespace kelvo::extension_discovery
