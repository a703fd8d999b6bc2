/*
 * Wires the store of pending notification actions into the application. install creates the store
 * and puts it in managed state, and start later gives the scheduler a recurring purge of it. The
 * neighbour adapter, the click callback and the purge job share that one instance, so removal by
 * extension, presses and expiry act on the same entries. install has to run first: start looks the
 * store up and registers nothing when it or the scheduler is absent.
 */
#include <utility>

#include "kelvo/base/log.h"
#include "kelvo/extension_lifecycle/neighbours.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/scheduler.h"
#include "kelvo/notifications/action_registry.h"
#include "kelvo/notifications/notifications.h"
#include "kelvo/notifications/sending.h"
#include "kelvo/platform/notification_backend.h"

namespace kelvo::notifications {

namespace {

class ActionsNeighbour final : public extension_lifecycle::neighbours::NotificationActions {
 public:
  explicit ActionsNeighbour(std::shared_ptr<NotificationActionRegistry> registry)
      : registry_(std::move(registry)) {}
  std::size_t remove_all_for_extension(const std::string& extension_id) override {
    return registry_->remove_all_for_extension(extension_id);
  }

 private:
  std::shared_ptr<NotificationActionRegistry> registry_;
};

}  // namespace

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  auto actions = std::make_shared<NotificationActionRegistry>(env.clock);
  registry.manage(actions);
  // The explicit conversion makes the interface the managed type, so other areas can ask for it
  // without knowing the file-local adapter.
  registry.manage(std::shared_ptr<extension_lifecycle::neighbours::NotificationActions>(
      std::make_shared<ActionsNeighbour>(actions)));
  // A press, from the backend's thread, becomes "kelvo:notification-action".
  if (auto backend = registry.try_get<platform::NotificationBackend>())
    backend->on_click([&app = std::as_const(registry), actions](const std::string& notification_id,
                                                                const std::string& action_id) {
      // The callback shares ownership of the actions but only refers to the managed state, which
      // must therefore outlive every click delivery.
      handle_click(app, *actions, notification_id, action_id);
    });
}

void start(host::ManagedState& registry, const host::InstallEnv&) {
  auto actions = registry.try_get<NotificationActionRegistry>();
  auto scheduler = registry.try_get<host::Scheduler>();
  if (!actions || !scheduler) return;
  scheduler->register_job(host::Job::fixed_interval(
      "notification-gc", kGcFirstDelay, kGcInterval, host::Job::Body([actions] {
        const std::size_t purged = actions->purge_expired(actions->clock().now(), kMaxAge);
        if (purged > 0)
          log_info("kelvo::notifications",
                   "[notifications] purged " + std::to_string(purged) + " expired action entries");
      })));
}

}  // namespace kelvo::notifications
