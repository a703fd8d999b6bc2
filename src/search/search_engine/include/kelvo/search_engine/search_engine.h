#pragma once
// The search index area's front door: the item store (search_state.h), the
// command sync (command_sync.h), start-up and install.

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "kelvo/base/expected.h"
#include "kelvo/search_engine/search_state.h"

namespace kelvo::host {
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::search_engine {

// Creates the data folder, runs the two legacy imports (their failures are
// logged, start-up goes on), then loads items and favourites.
Expected<std::shared_ptr<SearchState>, std::string> initialize_search_state(
    const std::filesystem::path& data_dir, const storage::DataStore& store);

// Builds the store for the application's data folder over the managed main
// database and registers it, with its search::IndexedIds and the
// DisabledApplications of the settings store.
Expected<void, std::string> install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::search_engine
