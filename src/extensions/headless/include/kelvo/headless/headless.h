#pragma once
// Headless extensions: a script of an installed, enabled extension run as a
// Node.js child of the application.

#include <string>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/headless/headless_registry.h"

namespace kelvo::host {
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::extension_lifecycle {
class ExtensionRegistryState;
}

namespace kelvo::headless {

// Registers HeadlessRegistry with the default candidates and the
// environment's PATH.
void install(host::ManagedState& registry, const host::InstallEnv& env);

// Starts `script_path` for the extension: the id must name a registered,
// enabled extension and the path (relative to the extension's directory, or
// absolute) must resolve to a regular file inside that directory; otherwise
// an error, and nothing is stopped or started.
Expected<bool, AppError> spawn(const extension_lifecycle::ExtensionRegistryState& extensions,
                               HeadlessRegistry& registry, const std::string& extension_id,
                               const std::string& script_path);
Expected<bool, AppError> kill(HeadlessRegistry& registry, const std::string& extension_id);

}  // namespace kelvo::headless
