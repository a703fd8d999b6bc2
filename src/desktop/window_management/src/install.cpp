/*
 * Builds the WindowControl and hands it to the registry that the commands draw on. Workspace and
 * ApplicationService are looked up once, here, so one registered later is not picked up;
 * WindowControl works without either.
 */
#include <unistd.h>

#include "kelvo/applications/applications.h"
#include "kelvo/exported_types/exported_types.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/platform/window_system.h"
#include "kelvo/platform/workspace.h"
#include "kelvo/window_management/window_management.h"

namespace kelvo::window_management {

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  registry.manage(std::make_shared<WindowControl>(
      platform::make_x11_window_system(env.variable("DISPLAY")),
      registry.try_get<platform::Workspace>(), static_cast<std::int32_t>(::getpid()),
      registry.try_get<applications::ApplicationService>()));
  // The catalogue is optional: without it the window type is simply not exported.
  if (auto catalogue = registry.try_get<exported_types::TypeCatalogue>())
    catalogue->add<AppWindowInfo>(exported_types::Form::Written);
}

}  // namespace kelvo::window_management
