#pragma once
// The launcher area's front door: its managed states, the start links in
// PendingDeeplinks and the LauncherCoordinator that serialises show and
// toggle requests.

namespace kelvo::host {
class ManagedState;
}

namespace kelvo::launcher {

void install(host::ManagedState& registry);

}  // namespace kelvo::launcher
