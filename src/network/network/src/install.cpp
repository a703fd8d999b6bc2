/*
 * Builds the network objects and puts them in the registry, where other code finds them by type.
 * The pool and routes come first because the services take both. The permission registry and the
 * data store are only looked up, so they must already be registered when this runs.
 */
#include "kelvo/base/json.h"
#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/host_state.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/network/network.h"
#include "kelvo/storage/data_store.h"
#include "lan_scan.h"
#include "mdns_querier.h"
#include "remote_icon_download.h"
#include "secret_fetch.h"
#include "web_sockets.h"

namespace kelvo::network {

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  auto pool = std::make_shared<ScopedHttpClientPool>(env.clock);
  auto routes = std::make_shared<OutboundRoutes>(remembering(system_resolver(), env.clock),
                                                 platform::proxy_settings_from_environment());
  // The same pool is registered here under the neighbour's type and below under its own, so it is
  // moved only the last time.
  registry.manage<extension_lifecycle::neighbours::HttpClientPool>(pool);
  auto services = std::make_shared<NetworkServices>(pool, routes, env.blocking);
  auto permissions = registry.try_get<extension_permissions::ExtensionPermissionRegistry>();
  auto store = registry.try_get<storage::DataStore>();
  // If either is missing, no icon download is registered and the rest of the setup goes on.
  if (permissions && store)
    registry.manage(remote_icon_download(services, std::move(permissions), std::move(store)));
  registry.manage(std::move(services));
  registry.manage(std::move(pool));
  registry.manage(std::move(routes));
  registry.manage(std::make_shared<SecretRuntime>(system_keychain_reader()));
  // Straight to every window: the front end hands each to the extension's frame.
  auto sockets = std::make_shared<WebSocketManager>(
      [bus = host::host_state<host::EventBus>(registry, "EventBus")](const kelvo::Json& payload) {
        bus->emit(std::string(kWsMessageEvent), payload);
      });
  registry.manage<extension_lifecycle::neighbours::WebSockets>(sockets);
  registry.manage(std::move(sockets));
  auto scan_routes = std::make_shared<LanScanRoutes>();
  // Stored as a function, so installing starts no querier; one starts when mdns is called.
  scan_routes->mdns = [] { return start_mdns_querier(); };
  registry.manage(std::move(scan_routes));
}

}  // namespace kelvo::network
