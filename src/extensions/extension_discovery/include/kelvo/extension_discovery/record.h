#pragma once
// One discovered extension as the registry keeps it and the front end sees it.

#include <optional>
#include <string>

#include "kelvo/base/described.h"
#include "kelvo/base/json.h"
#include "kelvo/extension_discovery/compatibility.h"
#include "kelvo/extension_manifest/manifest.h"

namespace kelvo::extension_discovery {

struct ExtensionRecord {
  extension_manifest::ExtensionManifest manifest;
  bool enabled = true;
  bool is_built_in = false;
  bool disableable = true;
  std::string path;
  CompatibilityStatus compatibility;
  std::optional<std::string> first_view_component;
};
KELVO_FIELDS(ExtensionRecord, manifest, enabled, is_built_in, disableable, path, compatibility,
             first_view_component);

// The "component" of the first view command (no "mode" counts as view) that
// names a non-empty one.
std::optional<std::string> first_view_component(
    const extension_manifest::ExtensionManifest& manifest);

// A built-in is disableable only when its manifest says so.
bool builtin_disableable(const extension_manifest::ExtensionManifest& manifest);

void to_json(kelvo::Json& out, const ExtensionRecord& record);

}  // namespace kelvo::extension_discovery
