#pragma once
// The browser bridge area. Install registers the bridge's shared state (its
// token store over the key-store files of "kelvo-browser-bridge") and the
// browser event hub; start, the last of the daemons, loads the stored
// tokens on a thread of its own without waiting, installs the hub's emitter
// and starts the loopback server on the first free port of
// $KELVO_BROWSER_BRIDGE_PORTS (54300-54320 by default), which stops at
// teardown.

#include <memory>

#include "kelvo/browser_bridge/bridge_state.h"
#include "kelvo/browser_bridge/server.h"

namespace kelvo::host {
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::browser_bridge {

// The running server, kept for the rest of the run.
class ServerHandle {
 public:
  explicit ServerHandle(std::unique_ptr<BridgeServer> server) : server_(std::move(server)) {}
  std::uint16_t port() const { return server_->port(); }

 private:
  std::unique_ptr<BridgeServer> server_;
};

// The token store over this user's key-store folder for the bridge.
std::shared_ptr<KeyringTokenStore> open_token_store(const host::InstallEnv& env);

void install(host::ManagedState& registry, const host::InstallEnv& env);
void start(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::browser_bridge
