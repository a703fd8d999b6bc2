#include "extension_lookup.h"

#include "kelvo/extension_lifecycle/registry_state.h"
#include "kelvo/host/managed_state.h"

namespace kelvo::extension_tray {

RegistryExtensionDirLookup::RegistryExtensionDirLookup(const host::ManagedState& app) : app_(app) {}

std::optional<std::filesystem::path> RegistryExtensionDirLookup::base_dir(
    const std::string& extension_id) const {
  auto registry = app_.try_get<extension_lifecycle::ExtensionRegistryState>();
  if (!registry) return std::nullopt;
  auto record = registry->get(extension_id);
  if (!record) return std::nullopt;
  return std::filesystem::path(record->path);
}

}  // namespace kelvo::extension_tray
