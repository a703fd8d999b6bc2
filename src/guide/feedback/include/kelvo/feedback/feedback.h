#pragma once
// The feedback area: the empty channel, its expiry, and the channel as the
// extension lifecycle's neighbour that removes a disabled extension's items;
// and its diagnostics, the crash reports of the runs that did not end normally.

#include "kelvo/host/install_env.h"

namespace kelvo::host {
class ManagedState;
}

namespace kelvo::feedback {

void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::feedback

// Installed in the diagnostics step (the hooks, the run marker, the previous run's crash) and
// started once the account client is there, which a crash report sent unasked waits for.
namespace kelvo::feedback::diagnostics {

void install(host::ManagedState& registry, const host::InstallEnv& env);
void start(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::feedback::diagnostics
