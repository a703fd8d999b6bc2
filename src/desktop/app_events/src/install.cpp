#include <unistd.h>

#include "exported_types.h"
#include "kelvo/app_events/app_events.h"
#include "kelvo/base/log.h"
#include "kelvo/exported_types/exported_types.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/platform/active_window_tracker.h"
#include "kelvo/platform/workspace.h"

namespace kelvo::app_events {

namespace {

std::optional<std::string> present(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

AppWatcher::SnapshotSource workspace_snapshots(std::shared_ptr<platform::Workspace> workspace) {
  return [workspace]() -> std::optional<ApplicationsSnapshot> {
    ApplicationsSnapshot snapshot;
    for (auto& app : workspace->running_applications())
      snapshot.running.push_back({.pid = static_cast<std::uint32_t>(app.pid),
                                  .bundle_id = present(std::move(app.bundle_id)),
                                  .name = present(std::move(app.name)),
                                  .path = present(std::move(app.path))});
    if (auto front = workspace->frontmost_application())
      snapshot.frontmost_pid = static_cast<std::uint32_t>(front->pid);
    return snapshot;
  };
}

void install(host::ManagedState& registry, const host::InstallEnv&) {
  if (auto catalogue = registry.try_get<exported_types::TypeCatalogue>())
    register_exported_types(*catalogue);
  registry.manage(std::make_shared<AppEventHub>());
}

void start(host::ManagedState& registry, const host::InstallEnv&) {
  auto workspace = registry.try_get<platform::Workspace>();
  auto hub = registry.try_get<AppEventHub>();
  auto timers = registry.try_get<host::TimerService>();
  if (!workspace || !hub || !timers) return;
  hub->set_emitter(event_bridge::hub_emitter<AppEvent>(registry, event_bridge::kAppEventName));
  auto watcher = std::make_shared<AppWatcher>(workspace_snapshots(std::move(workspace)), timers,
                                              static_cast<std::int32_t>(::getpid()));
  if (auto started = watcher->start(hub); !started) {
    kelvo::log_warn("kelvo::app_events",
                    "[app_events] watcher start failed: " + started.error().message());
    return;
  }
  // A change of the active window is compared at once, not at the next tick.
  if (auto tracker = registry.try_get<platform::ActiveWindowTracker>())
    tracker->set_listener([weak = std::weak_ptr<AppWatcher>(watcher)](std::optional<std::int32_t>) {
      if (auto alive = weak.lock()) alive->poll();
    });
  registry.manage(watcher);
}

}  // namespace kelvo::app_events
