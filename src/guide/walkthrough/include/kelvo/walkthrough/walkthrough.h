#pragma once
// The walkthrough area: the empty registry, and the service over it that the
// walkthrough commands and the search index's notices use.

#include "kelvo/host/install_env.h"

namespace kelvo::host {
class ManagedState;
}

namespace kelvo::walkthrough {

void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::walkthrough
