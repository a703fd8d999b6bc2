#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/network/network.h"
#include "kelvo/network/secret_fetch.h"

namespace kelvo::network {

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  auto pool = std::make_shared<ScopedHttpClientPool>(env.clock);
  auto routes = std::make_shared<OutboundRoutes>(system_resolver());
  registry.manage<extension_lifecycle::neighbours::HttpClientPool>(pool);
  registry.manage(std::make_shared<NetworkServices>(pool, routes, env.blocking));
  registry.manage(std::move(pool));
  registry.manage(std::move(routes));
  registry.manage(std::make_shared<SecretRuntime>(system_keychain_reader()));
}

}  // namespace kelvo::network
