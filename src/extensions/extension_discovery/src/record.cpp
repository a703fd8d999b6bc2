/*
 * Derives the record fields that depend on a manifest's commands and lifecycle, and writes a
 * record as JSON from its declared fields.
 */
#include "kelvo/extension_discovery/record.h"

#include "kelvo/base/field_writer.h"

namespace kelvo::extension_discovery {

std::optional<std::string> first_view_component(
    const extension_manifest::ExtensionManifest& manifest) {
  for (const auto& command : manifest.commands) {
    // A view command with a missing or empty component is passed over and the search goes on.
    if (command.mode.value_or("view") == "view" && command.component &&
        !command.component->empty()) {
      return command.component;
    }
  }
  return std::nullopt;
}

bool builtin_disableable(const extension_manifest::ExtensionManifest& manifest) {
  // A missing lifecycle and a missing flag both count as not disableable.
  return manifest.lifecycle && manifest.lifecycle->disableable.value_or(false);
}

KELVO_FIELDS_TO_JSON(ExtensionRecord);

}  // namespace kelvo::extension_discovery
