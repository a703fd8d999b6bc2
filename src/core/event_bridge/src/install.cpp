/*
 * Builds the EventBridge from services already in the registry and manages it there, where
 * bridge_emit finds it. The window labels are passed as a function, so each delivery asks the
 * window registry again instead of using a fixed list.
 */
#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/host_state.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/launcher_window.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/host/window_registry.h"

namespace kelvo::event_bridge {

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  auto windows = host::host_state<host::WindowRegistry>(registry, "WindowRegistry");
  registry.manage(std::make_shared<EventBridge>(
      host::host_state<host::EventBus>(registry, "EventBus"),
      [windows] { return windows->labels(); }, host::kLauncherWindow,
      host::host_state<host::TimerService>(registry, "TimerService"), env.workers));
}

}  // namespace kelvo::event_bridge
