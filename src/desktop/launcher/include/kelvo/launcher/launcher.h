#pragma once
// The launcher area's front door: the panel, its theme, the start links in PendingDeeplinks, the
// panel's resize protocol and pop to root. The LauncherCoordinator that serialises show and toggle
// requests is the application's: a second launch reaches it before any area installs.

namespace kelvo::host {
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::launcher {

// Needs AppState, and the application's windows, main loop, timers and store plug-in.
void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::launcher
