/*
 * Registers the shared settings that hold the application's data directory, the root within which
 * export_profile requires its assets to lie.
 */
#include <memory>

#include "kelvo/host/app_paths.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/profile_archive/profile_archive.h"

namespace kelvo::profile_archive {

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  registry.manage(
      std::make_shared<ProfileArchiveSettings>(ProfileArchiveSettings{env.paths.data_dir}));
}

}  // namespace kelvo::profile_archive
