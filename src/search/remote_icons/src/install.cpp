#include "kelvo/host/app_paths.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/remote_icons/remote_icons.h"

namespace kelvo::remote_icons {

// The folder application icons use too, which the "kelvo-icon" scheme serves.
void install(host::ManagedState& registry, const host::InstallEnv& env) {
  registry.manage(std::make_shared<RemoteIconService>(
      host::data_or_private_folder(env.paths, "icon_cache"), env.blocking));
}

}  // namespace kelvo::remote_icons
