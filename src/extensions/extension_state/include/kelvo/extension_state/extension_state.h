#pragma once
// The front door of the shared extension state and the cross-role calls.

#include "kelvo/extension_state/cross_role_calls.h"
#include "kelvo/extension_state/payloads.h"
#include "kelvo/extension_state/state_service.h"

namespace kelvo::host {
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::extension_state {

// Registers the one ExtensionStateService over `store`, with the bridge
// emitter of `registry` installed, and the registry's uninstall neighbour
// that clears an extension's rows and subscriptions.
void install(host::ManagedState& registry, const host::InstallEnv& env,
             const storage::DataStore& store);

}  // namespace kelvo::extension_state
