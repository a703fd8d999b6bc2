#include "kelvo/auth/auth.h"
#include "kelvo/host/app_paths.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/json_store.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/platform/key_store.h"

namespace kelvo::auth {

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  registry.manage(std::make_shared<ApiClient>(ApiClient::from_variables(env.variables)));
  auto state = std::make_shared<AuthState>();
  registry.manage(state);
  auto keys = registry.try_get<platform::KeyStore>();
  if (!keys) return;
  // Its own store object, not the front end's: the file must stay 0600.
  auto file = host::JsonStore::open(env.paths.data_dir / kSessionFile);
  file->set_file_mode(0600);
  registry.manage(std::make_shared<AuthSession>(state, SessionStore(std::move(file), keys),
                                                registry.try_get<host::EventBus>(), env.blocking));
}

}  // namespace kelvo::auth
