/*
 * Builds the records of the compiled-in extensions on the first call and answers a copy on every
 * call. Each text is parsed directly, without the file and value checks of read_manifest, then
 * gets its icons and its derived fields.
 */
#include "kelvo/extension_discovery/builtin.h"

#include "kelvo/base/log.h"
#include "kelvo/extension_discovery/discovery.h"

namespace kelvo::extension_discovery {

std::vector<ExtensionRecord> get_builtin_records() {
  // A function-local static is initialised once even when several threads make the first call
  // together.
  static const std::vector<ExtensionRecord> records = [] {
    std::vector<ExtensionRecord> out;
    out.reserve(builtin_manifests().size());
    for (const auto& builtin : builtin_manifests()) {
      auto manifest = extension_manifest::parse_manifest(builtin.text);
      if (!manifest) {
        log_error("kelvo::extension_permissions",
                  "Failed to parse statically compiled built-in manifest for '" +
                      std::string(builtin.id) + "': " + manifest.error().message);
        continue;
      }
      resolve_icons(*manifest);
      ExtensionRecord record;
      record.is_built_in = true;
      record.disableable = builtin_disableable(*manifest);
      record.path = "builtin://" + std::string(builtin.id);
      // Set outright: validate_compatibility is not run for built-ins.
      record.compatibility = CompatibilityStatus::compatible();
      record.first_view_component = first_view_component(*manifest);
      // Moved last, because the fields above still read from the manifest.
      record.manifest = std::move(*manifest);
      out.push_back(std::move(record));
    }
    return out;
  }();
  return records;
}

}  // namespace kelvo::extension_discovery
