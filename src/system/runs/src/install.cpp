#include "kelvo/host/install_env.h"
#include "kelvo/host/json_store.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/notifications/action_registry.h"
#include "kelvo/platform/notification_backend.h"
#include "kelvo/runs/runs.h"

namespace kelvo::runs {

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  auto actions = registry.try_get<notifications::NotificationActionRegistry>();
  if (!actions) {
    actions = std::make_shared<notifications::NotificationActionRegistry>(env.clock);
    registry.manage(actions);
  }
  registry.manage(std::make_shared<RunRegistry>(env.clock));
  registry.manage(std::make_shared<OutputBuffer>());
  auto stores = registry.try_get<host::StorePlugin>();
  registry.manage(std::make_shared<RunNotices>(
      std::move(actions), registry.try_get<platform::NotificationBackend>(),
      [stores] { return !stores || read_notify_on_script_success(*stores); }));
}

}  // namespace kelvo::runs
