// The pairing of "permissionArgs" entries with declared permissions, and the
// grammar of the values whose validators exist. Values whose grammar has no
// validator here yet are refused rather than let through unchecked.

#include <algorithm>

#include "kelvo/extension_discovery/validation.h"
#include "kelvo/extension_permissions/files_scope.h"
#include "kelvo/extension_permissions/opener_scope.h"

namespace kelvo::extension_discovery {

namespace {

bool declared(const ExtensionManifest& m, std::string_view permission) {
  return m.permissions && std::find(m.permissions->begin(), m.permissions->end(), permission) !=
                              m.permissions->end();
}

const nlohmann::json* entry(const ExtensionManifest& m, const std::string& permission) {
  if (!m.permission_args || !m.permission_args->is_object()) return nullptr;
  auto it = m.permission_args->find(permission);
  return it == m.permission_args->end() ? nullptr : &*it;
}

Unexpected<AppError> refuse(std::string message) {
  return Unexpected(AppError::validation(std::move(message)));
}

// "fs:watch" and "files:read": declared and entry go together; the entry is
// an array of patterns.
Expected<void, AppError> check_pattern_permission(
    const ExtensionManifest& m, const std::string& permission,
    Expected<void, AppError> (*check_pattern)(std::string_view)) {
  const nlohmann::json* value = entry(m, permission);
  const bool is_declared = declared(m, permission);
  if (is_declared && !value) {
    return refuse("manifest declares permission '" + permission + "' but no permissionArgs." +
                  permission + " entry");
  }
  if (!is_declared && value) {
    return refuse("manifest declares permissionArgs." + permission + " but does not declare '" +
                  permission + "' in permissions");
  }
  if (!value) return {};
  if (!value->is_array()) {
    return refuse("permissionArgs." + permission + " must be an array of glob strings");
  }
  for (const auto& element : *value) {
    if (!element.is_string())
      return refuse("permissionArgs." + permission + " entries must be strings");
    if (auto checked = check_pattern(element.get_ref<const std::string&>()); !checked) {
      return checked;
    }
  }
  return {};
}

// Until the watcher's pattern grammar is built here, a watch pattern is
// refused instead of being accepted unchecked.
Expected<void, AppError> refuse_watch_pattern(std::string_view pattern) {
  return refuse("permissionArgs.fs:watch pattern '" + std::string(pattern) +
                "' cannot be checked by this build");
}

Expected<void, AppError> check_open_url(const ExtensionManifest& m) {
  const nlohmann::json* value = entry(m, "shell:open-url");
  if (!value) return {};
  if (!declared(m, "shell:open-url")) {
    return refuse(
        "manifest declares permissionArgs.shell:open-url but does not declare 'shell:open-url' in "
        "permissions");
  }
  if (!value->is_array()) {
    return refuse("permissionArgs.shell:open-url must be an array of scheme strings");
  }
  for (const auto& element : *value) {
    if (!element.is_string())
      return refuse("permissionArgs.shell:open-url entries must be strings");
    auto checked =
        extensions::opener_scope::validate_declared_scheme(element.get_ref<const std::string&>());
    if (!checked) return checked;
  }
  return {};
}

}  // namespace

Expected<void, AppError> validate_permission_args(const ExtensionManifest& m) {
  if (auto r = check_pattern_permission(m, "fs:watch", refuse_watch_pattern); !r) return r;
  if (auto r = check_pattern_permission(m, "files:read",
                                        extensions::files_scope::validate_files_read_pattern);
      !r) {
    return r;
  }
  if (auto r = check_open_url(m); !r) return r;
  const nlohmann::json* secrets = entry(m, "network:secrets");
  if (declared(m, "network:secrets") || secrets) {
    if (!declared(m, "network:secrets") || !secrets || !declared(m, "network")) {
      return refuse(
          "network:secrets requires network and matching permissionArgs.network:secrets "
          "declarations");
    }
    return refuse("permissionArgs.network:secrets declarations cannot be checked by this build");
  }
  const nlohmann::json* lan = entry(m, "network:lan");
  if (declared(m, "network:lan") || lan) {
    if (!declared(m, "network:lan") || !declared(m, "network")) {
      return refuse("network:lan requires the network permission to be declared");
    }
    if (lan) return refuse("permissionArgs.network:lan endpoints cannot be checked by this build");
  }
  return {};
}

}  // namespace kelvo::extension_discovery
