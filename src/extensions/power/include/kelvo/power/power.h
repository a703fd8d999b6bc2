#pragma once
// The keep-awake area: the PowerRegistry over the platform's inhibitors and
// its lifecycle clear step.

namespace kelvo::host {
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::power {

void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::power
