#include "kelvo/base/json.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/host_state.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/network/lan_scan.h"
#include "kelvo/network/network.h"
#include "kelvo/network/secret_fetch.h"
#include "kelvo/network/web_sockets.h"
#include "mdns_querier.h"

namespace kelvo::network {

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  auto pool = std::make_shared<ScopedHttpClientPool>(env.clock);
  auto routes = std::make_shared<OutboundRoutes>(remembering(system_resolver(), env.clock),
                                                 platform::proxy_settings_from_environment());
  registry.manage<extension_lifecycle::neighbours::HttpClientPool>(pool);
  registry.manage(std::make_shared<NetworkServices>(pool, routes, env.blocking));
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
  scan_routes->mdns = [] { return start_mdns_querier(); };
  registry.manage(std::move(scan_routes));
}

}  // namespace kelvo::network
