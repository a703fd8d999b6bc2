#pragma once
// The file-watch area: the registry over inotify (and its lifecycle clear
// step) among the services, its emitter ("kelvo:fs-watch") among the daemons.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"

namespace kelvo::host {
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::fs_watcher {

// The requested paths, "~" expanded, covered by the declared patterns both
// as spelled and once resolved (a link inside an allowed folder cannot carry
// a watch outside it), as their canonical forms in order.
Expected<std::vector<std::string>, AppError> resolve_watched_paths(
    const std::vector<std::string>& patterns, const std::vector<std::string>& requested,
    const std::filesystem::path& home);

void install(host::ManagedState& registry, const host::InstallEnv& env);
void start(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::fs_watcher
