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

// Registers the one ExtensionStateService over the main database, with the bridge
// emitter of `registry` installed, and the registry's uninstall neighbour
// that clears an extension's rows and subscriptions.
void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::extension_state
