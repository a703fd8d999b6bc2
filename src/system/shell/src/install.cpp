#include "kelvo/base/json.h"

#include "kelvo/host/backpressure.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/scheduler.h"
#include "kelvo/platform/process_reactor.h"
#include "kelvo/shell/shell.h"

namespace kelvo::shell {

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  // Shell events go straight to every window, not through the launcher's
  // queue; a window's subscriber that falls behind holds the output back.
  ShellEmit emit;
  ShellHoldBack hold_back;
  if (auto bus = registry.try_get<host::EventBus>()) {
    emit = [bus](std::string_view event, const kelvo::Json& payload) {
      bus->emit(std::string(event), payload);
    };
    hold_back = [backpressure = bus->backpressure()](const std::function<void()>& resume) {
      return backpressure->defer(resume);
    };
  }
  registry.manage(std::make_shared<ShellProcessRegistry>(
      env.clock, std::make_shared<platform::ProcessReactor>(), std::move(emit),
      std::move(hold_back)));
}

void start(host::ManagedState& registry, const host::InstallEnv& env) {
  auto shells = registry.try_get<ShellProcessRegistry>();
  auto scheduler = registry.try_get<host::Scheduler>();
  if (shells && scheduler) scheduler->register_job(gc_job(shells, env.clock));
}

}  // namespace kelvo::shell
