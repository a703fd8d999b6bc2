#include "kelvo/extension_discovery/record.h"

namespace kelvo::extension_discovery {

std::optional<std::string> first_view_component(
    const extension_manifest::ExtensionManifest& manifest) {
  for (const auto& command : manifest.commands) {
    if (command.mode.value_or("view") == "view" && command.component &&
        !command.component->empty()) {
      return command.component;
    }
  }
  return std::nullopt;
}

bool builtin_disableable(const extension_manifest::ExtensionManifest& manifest) {
  return manifest.lifecycle && manifest.lifecycle->disableable.value_or(false);
}

void to_json(kelvo::Json& out, const ExtensionRecord& record) {
  out = kelvo::Json::object();
  out["manifest"] = record.manifest;
  out["enabled"] = record.enabled;
  out["isBuiltIn"] = record.is_built_in;
  out["disableable"] = record.disableable;
  out["path"] = record.path;
  out["compatibility"] = record.compatibility;
  out["firstViewComponent"] = record.first_view_component
                                  ? kelvo::Json(*record.first_view_component)
                                  : kelvo::Json(nullptr);
}

}  // namespace kelvo::extension_discovery
