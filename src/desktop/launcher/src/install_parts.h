#pragma once
// What the launcher's install registers besides its start links, each over the application's
// managed state.

#include <memory>

namespace kelvo::host {
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::launcher {

class LauncherResize;
class PopToRoot;

// Over the windows' compositor, the main loop and the TimerService. KELVO_DRIVE_COMMITS ("1" by
// default) commits on the main loop after every registration.
std::shared_ptr<LauncherResize> make_resize(const host::ManagedState& registry,
                                            const host::InstallEnv& env);
// Over AppState and the TimerService; reads the delay from the store plug-in and sends its
// events through bridge_emit.
std::shared_ptr<PopToRoot> make_pop_to_root(const host::ManagedState& registry,
                                            const host::InstallEnv& env);

}  // namespace kelvo::launcher
