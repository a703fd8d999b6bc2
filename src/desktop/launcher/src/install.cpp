#include "kelvo/host/managed_state.h"
#include "kelvo/launcher/deeplinks.h"
#include "kelvo/launcher/launcher.h"
#include "kelvo/launcher/launcher_coordinator.h"

namespace kelvo::launcher {

void install(host::ManagedState& registry) {
  registry.manage(std::make_shared<PendingDeeplinks>());
  registry.manage(std::make_shared<LauncherCoordinator>());
}

}  // namespace kelvo::launcher
