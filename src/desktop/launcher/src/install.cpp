#include "install_parts.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/launcher/deeplinks.h"
#include "kelvo/launcher/launcher.h"
#include "kelvo/launcher/launcher_resize.h"
#include "kelvo/launcher/pop_to_root.h"

namespace kelvo::launcher {

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  registry.manage(std::make_shared<PendingDeeplinks>());
  registry.manage(make_resize(registry, env));
  registry.manage(make_pop_to_root(registry, env));
}

}  // namespace kelvo::launcher
