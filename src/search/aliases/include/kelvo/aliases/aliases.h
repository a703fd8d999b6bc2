#pragma once
// The alias area's front door: the store (alias_state.h) and its install.

#include <optional>
#include <set>
#include <string>

#include "kelvo/aliases/alias_state.h"
#include "kelvo/base/expected.h"

namespace kelvo::host {
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::aliases {

// Loads the store, prunes aliases whose item is gone and registers it. An
// "app_" or "cmd_" alias is pruned only while the index holds items with
// that prefix: a start after the index was reset, or before applications are
// indexed again, must not drop what the user set. The ids are the managed
// search::IndexedIds', when they can be had (no pruning otherwise). Needs
// the DataStore registered.
Expected<void, std::string> install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::aliases
