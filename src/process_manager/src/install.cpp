/*
 * Puts the process manager's state, built over the runtime's blocking side, into the shared
 * registry.
 */
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/process_manager/process_manager.h"

namespace kelvo::process_manager {

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  // Registering this state a second time throws, so install once per registry.
  registry.manage(std::make_shared<ProcessManagerState>(env.blocking));
}

}  // namespace kelvo::process_manager
