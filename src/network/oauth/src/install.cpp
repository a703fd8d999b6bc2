/*
 * Registers one empty table of waiting sign-ins, timed by the environment's clock.
 */
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/oauth/oauth.h"

namespace kelvo::oauth {

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  registry.manage(std::make_shared<OAuthPendingFlowState>(env.clock));
}

}  // namespace kelvo::oauth
