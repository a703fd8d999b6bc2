/*
 * Two steps wire extension timers into the application's ManagedState. The install step registers
 * a TimerRegistry built on the data store, and an adapter through which the extension lifecycle
 * code clears an extension's timers. The start step looks that registry up again and gives the
 * firing loop a copy, so install has to run first. Each step returns quietly when something it
 * needs is not registered.
 */
#include "kelvo/base/json.h"

#include "firing_loop.h"
#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/extension_lifecycle/neighbours.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/timers/timers.h"
#include "timer_registry.h"

namespace kelvo::timers {

namespace {

// Disabling or uninstalling an extension deletes its timers, pending or fired.
class TimersNeighbour final : public extension_lifecycle::neighbours::OneShotTimers {
 public:
  explicit TimersNeighbour(std::shared_ptr<TimerRegistry> registry)
      : registry_(std::move(registry)) {}
  extension_lifecycle::neighbours::Count clear_for_extension(
      const std::string& extension_id) override {
    return registry_->clear_all_for_extension(extension_id);
  }

 private:
  std::shared_ptr<TimerRegistry> registry_;
};

}  // namespace

void install(host::ManagedState& registry, const host::InstallEnv&) {
  auto store = registry.try_get<storage::DataStore>();
  if (!store) return;
  auto timers = std::make_shared<TimerRegistry>(store);
  registry.manage(timers);
  // The conversion hands over a pointer to the interface, since TimersNeighbour cannot be named
  // outside this file.
  registry.manage(std::shared_ptr<extension_lifecycle::neighbours::OneShotTimers>(
      std::make_shared<TimersNeighbour>(timers)));
}

void start(host::ManagedState& registry, const host::InstallEnv&) {
  auto timers = registry.try_get<TimerRegistry>();
  auto service = registry.try_get<host::TimerService>();
  if (!timers || !service) return;
  const host::ManagedState& app = registry;
  // The loop gets a copy of the registry, but copies share the pending flag, so a timer scheduled
  // through the managed one is noticed by the loop too.
  auto loop = std::make_shared<FiringLoop>(
      *timers, service,
      [&app](const TimerFirePayload& payload) {
        event_bridge::bridge_emit(app, kTimerFireEvent, payload);
      },
      // Before the launcher's page polls, an event reaches only the pages
      // already loaded: a timer fired then would be lost.
      [&app] {
        // Looked up on every call, so a bridge registered after start still counts; having no
        // bridge means not ready.
        auto bridge = app.try_get<event_bridge::EventBridge>();
        return bridge && bridge->poller_connected();
      });
  loop->start();
  registry.manage(loop);
}

}  // namespace kelvo::timers
