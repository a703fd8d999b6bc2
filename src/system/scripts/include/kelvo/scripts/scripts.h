#pragma once
// The front door of the scripts area: the registered directories' rules, the
// repair of a script's execute bits, and the install and start points.

#include <filesystem>
#include <string>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/scripts/inline_scheduler.h"
#include "kelvo/scripts/scanner.h"
#include "kelvo/scripts/watcher.h"

namespace kelvo {
class Clock;
}
namespace kelvo::host {
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host
namespace kelvo::storage {
class Connection;
class DataStore;
}  // namespace kelvo::storage

namespace kelvo::scripts {

inline constexpr std::string_view kChangedEvent = "scripts:changed";

// The canonical form of `path` when it is a regular file lying directly in
// one of `directories` (each canonicalised; those that cannot be are
// skipped). Io for a path that does not resolve, Validation for one that is
// no file, Permission for one outside every directory.
Expected<std::string, AppError> registered_script_path(const std::string& path,
                                                       const std::vector<std::string>& directories);

// Adds the execute bits (0111) of a registered script through the
// descriptor whose status was checked, opened without following a link.
Expected<void, AppError> scripts_make_executable_impl(storage::Connection& connection,
                                                      const std::string& path);

// The command files' front door, each call on one pooled connection of
// `store`. A change of the registered directories answers them as they
// stand after it.
Expected<std::vector<std::string>, AppError> add_directory(const storage::DataStore& store,
                                                           const Clock& clock,
                                                           const std::string& path);
Expected<std::vector<std::string>, AppError> remove_directory(const storage::DataStore& store,
                                                              const std::string& path);
Expected<std::vector<std::string>, AppError> list_directories(const storage::DataStore& store);
Expected<void, AppError> make_executable(const storage::DataStore& store, const std::string& path);

// Registers ScriptsWatcher (no stream yet) and InlineScheduler; events go
// out through the event bridge.
void install(host::ManagedState& registry, const host::InstallEnv& env);
// Watches the directories stored in the registry's DataStore: the watcher's
// error text when it cannot.
Expected<void, std::string> start(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::scripts
