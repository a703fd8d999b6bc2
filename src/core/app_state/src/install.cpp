#include "kelvo/app_state/app_state.h"

#include <memory>

#include "kelvo/app_state/app_lifecycle.h"
#include "kelvo/app_state/app_runtime_resolver.h"
#include "kelvo/host/app_exit.h"
#include "kelvo/host/app_paths.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"

namespace kelvo::app_state {

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  registry.manage(std::make_shared<AppRuntimeResolver>());
  registry.manage(std::make_shared<AppState>(env.clock));
  auto exit = registry.try_get<host::AppExit>();
  registry.manage(std::make_shared<AppLifecycle>(env.paths.data_dir, [exit](int code) {
    if (exit && exit->request) exit->request(code);
  }));
}

}  // namespace kelvo::app_state
