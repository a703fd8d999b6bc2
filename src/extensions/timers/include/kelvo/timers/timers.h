#pragma once
// The timers area: the registry over the main database (and its lifecycle
// clear step), and at start the catch-up and the firing loop.

namespace kelvo::host {
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::timers {

void install(host::ManagedState& registry, const host::InstallEnv& env);
void start(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::timers
