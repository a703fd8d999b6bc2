#pragma once
// The value rules a parsed manifest must keep to be accepted, and the checks
// of ids and names that several callers share. Checks that answer a
// Violation give plain text; callers add their context.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/extension_manifest/manifest.h"

namespace kelvo::extension_discovery {

using Violation = std::optional<std::string>;
using extension_manifest::ExtensionManifest;

// AppError Validation with the first broken rule.
Expected<void, AppError> validate_manifest(const ExtensionManifest& manifest);
Violation validate_extension_command(const extension_manifest::ExtensionCommand& command);
Violation validate_search_bar_accessory(const extension_manifest::SearchBarAccessory& accessory);
Violation validate_preferences(
    const std::vector<extension_manifest::PreferenceDeclaration>& preferences);
Violation validate_actions(const std::vector<extension_manifest::ManifestAction>& actions,
                           std::string_view scope);
Violation validate_actions_cross_scope(
    const std::vector<extension_manifest::ManifestAction>& manifest_actions,
    const std::vector<std::vector<extension_manifest::ManifestAction>>& command_actions);
// The walkthrough tasks a manifest declares.
Violation validate_declarations(const std::vector<extension_manifest::WalkthroughTaskDecl>& tasks);

// "permissionArgs" against "permissions" and each value's grammar.
Expected<void, AppError> validate_permission_args(const ExtensionManifest& manifest);

// An id safe to name a folder: letters and digits of any script, "-", "."
// and "_", not ending with ".", no "..".
Expected<void, AppError> validate_extension_id(std::string_view id);

// The language runtimes the built-in catalog knows, ascending.
const std::vector<std::string>& known_names();
bool is_known_runtime(std::string_view name);

}  // namespace kelvo::extension_discovery
