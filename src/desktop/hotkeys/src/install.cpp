/*
 * Captures the environment's variables and the user's home in one shared DesktopSession for the
 * backend check.
 */
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/user_home.h"
#include "kelvo/hotkeys/hotkeys.h"

namespace kelvo::hotkeys {

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  auto session = std::make_shared<DesktopSession>();
  session->variables = env.variables;
  // UserHome must already be managed at this point, or home stays unset.
  if (auto home = registry.try_get<host::UserHome>()) session->home = home->path;
  registry.manage(session);
}

}  // namespace kelvo::hotkeys
