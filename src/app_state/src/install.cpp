#include "kelvo/app_state/install.h"

#include "kelvo/app_state/app_runtime_resolver.h"
#include "kelvo/app_state/app_state.h"
#include "kelvo/host/managed_state.h"

namespace kelvo::app_state {

void install(host::ManagedState& registry, std::shared_ptr<const Clock> clock,
             AppLifecycle lifecycle) {
  registry.manage(std::make_shared<AppRuntimeResolver>());
  registry.manage(std::make_shared<AppState>(std::move(clock)));
  registry.manage(std::make_shared<AppLifecycle>(std::move(lifecycle)));
}

}  // namespace kelvo::app_state
