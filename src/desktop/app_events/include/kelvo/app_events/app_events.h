#pragma once
// Front door of application events: the hub extensions subscribe to, and the
// watcher start-up runs once the hub has its emitter.

#include <cstdint>
#include <memory>

#include "kelvo/app_events/app_event.h"
#include "kelvo/app_events/app_watcher.h"

namespace kelvo::host {
struct InstallEnv;
class ManagedState;
}  // namespace kelvo::host
namespace kelvo::platform {
class Workspace;
}

namespace kelvo::app_events {

// The workspace's running applications and frontmost one, as the watcher
// compares them (empty ids and paths become absent fields).
AppWatcher::SnapshotSource workspace_snapshots(std::shared_ptr<platform::Workspace> workspace);

// Registers the empty AppEventHub.
void install(host::ManagedState& registry, const host::InstallEnv& env);

// With a managed Workspace: installs the hub's emitter ("kelvo:app-event"),
// then starts a watcher over the workspace's snapshots on the registry's
// TimerService and keeps it as managed state; with a managed
// ActiveWindowTracker, each change of the active window is compared at once.
// Failures are logged
// ("[app_events] watcher start failed: ...").
void start(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::app_events
