#include "kelvo/host/install_env.h"
#include "kelvo/host/json_store.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/notifications/action_registry.h"
#include "kelvo/platform/notification_backend.h"
#include "kelvo/runs/runs.h"

namespace kelvo::runs {

void install(host::ManagedState& registry, const host::InstallEnv& env,
             std::shared_ptr<platform::NotificationBackend> backend, host::StorePlugin& stores) {
  auto actions = registry.try_get<notifications::NotificationActionRegistry>();
  if (!actions) {
    actions = std::make_shared<notifications::NotificationActionRegistry>(env.clock);
    registry.manage(actions);
  }
  registry.manage(std::make_shared<RunRegistry>(env.clock));
  registry.manage(std::make_shared<OutputBuffer>());
  registry.manage(std::make_shared<RunNotices>(std::move(actions), std::move(backend), [&stores] {
    return read_notify_on_script_success(stores);
  }));
}

}  // namespace kelvo::runs
