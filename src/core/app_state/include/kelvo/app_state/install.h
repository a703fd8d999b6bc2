#pragma once
// The application-wide states: the AppRuntimeResolver, the AppState record and
// the AppLifecycle that commands use to end the application (through the
// host::AppExit the application manages).

namespace kelvo::host {
struct InstallEnv;
class ManagedState;
}  // namespace kelvo::host

namespace kelvo::app_state {

void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::app_state
