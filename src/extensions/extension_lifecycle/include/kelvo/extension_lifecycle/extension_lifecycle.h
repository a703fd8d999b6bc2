#pragma once
// The extension registry's front door: discovery, queries, enable, disable,
// uninstall, developer folders, themes and dynamic commands. Commands call
// these; each takes the application's managed state to reach the registry
// and its neighbours (neighbours.h).

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json.h"
#include "kelvo/dynamic_commands/registry.h"
#include "kelvo/extension_lifecycle/directories.h"
#include "kelvo/extension_lifecycle/registry_state.h"

namespace kelvo::host {
class ManagedState;
struct InstallEnv;
class JsonStore;
class StorePlugin;
}  // namespace kelvo::host

namespace kelvo::extension_lifecycle {

// The settings store and the lock under which its "extensions" member is
// read, changed and saved as one step.
struct ExtensionSettings {
  std::shared_ptr<host::JsonStore> store;
  std::mutex update_mutex;
};

// Registers ExtensionRegistryState, ExtensionDirectories, ExtensionSettings
// and DynamicCommandRegistry.
void install(host::ManagedState& registry, const host::InstallEnv& env);

using Result = Expected<void, AppError>;

// Discovery: built-in, installed and developer records, enabled flags
// applied, sorted; the registry holds them afterwards.
Expected<std::vector<RecordPtr>, AppError> discover_all(const host::ManagedState& app);
// What "discover_extensions" does after discovery: schedules restarted and
// the tools of enabled extensions seeded.
Expected<std::vector<RecordPtr>, AppError> discover_extensions(const host::ManagedState& app);
void sort_extension_records(std::vector<RecordPtr>& records);

Expected<RecordPtr, AppError> get_extension(const host::ManagedState& app,
                                            const std::string& extension_id);
Expected<kelvo::Json, AppError> get_scheduled_tasks(const host::ManagedState& app);

Result set_extension_enabled(const host::ManagedState& app, const std::string& extension_id,
                             bool enabled);
Result uninstall_extension(const host::ManagedState& app, const std::string& extension_id);

// Developer folders, "dev_extensions.json".
Expected<std::map<std::string, std::string>, AppError> get_dev_extension_paths(
    const ExtensionDirectories& directories);
Result register_dev_extension(const ExtensionDirectories& directories,
                              const std::string& extension_id, const std::string& path);

Expected<kelvo::Json, AppError> get_theme_definition(const host::ManagedState& app,
                                                     const std::string& extension_id);

// Dynamic commands: validated whole, then registry, search index and
// remembered values.
Result replace_dynamic_commands(const host::ManagedState& app, const std::string& extension_id,
                                std::vector<dynamic_commands::RegisteredCommand> commands);
Result replace_dynamic_commands_builtin(const host::ManagedState& app,
                                        const std::string& extension_id,
                                        std::vector<dynamic_commands::RegisteredCommand> commands);
Expected<kelvo::Json, AppError> get_dynamic_command_meta(const host::ManagedState& app,
                                                         const std::string& object_id);
Result validate_registrations(const std::vector<dynamic_commands::RegisteredCommand>& commands);

}  // namespace kelvo::extension_lifecycle
