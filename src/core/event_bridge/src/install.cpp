#include <stdexcept>

#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/host/window_registry.h"

namespace kelvo::event_bridge {

void install(host::ManagedState& registry, const host::InstallEnv& env,
             const host::WindowRegistry& windows, std::string poller_window) {
  auto bus = registry.try_get<host::EventBus>();
  auto timers = registry.try_get<host::TimerService>();
  if (!bus || !timers)
    throw std::logic_error("the event bridge needs the managed EventBus and TimerService");
  registry.manage(std::make_shared<EventBridge>(
      std::move(bus), [&windows] { return windows.labels(); }, std::move(poller_window),
      std::move(timers), env.workers));
}

}  // namespace kelvo::event_bridge
