#pragma once
// The feedback area: the empty channel, its expiry, and the channel as the
// extension lifecycle's neighbour that removes a disabled extension's items.

#include "kelvo/host/install_env.h"

namespace kelvo::host {
class ManagedState;
}

namespace kelvo::feedback {

void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::feedback
