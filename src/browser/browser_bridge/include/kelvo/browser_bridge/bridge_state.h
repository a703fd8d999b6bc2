#pragma once
// The bridge's shared objects, built once at start-up: the server's handlers,
// the companion connections and the browser commands all work on them.
// Copies share the same objects.

#include <functional>
#include <memory>
#include <string_view>

#include "kelvo/base/json.h"
#include "kelvo/browser_bridge/companions.h"
#include "kelvo/browser_bridge/pairing_registry.h"
#include "kelvo/browser_bridge/rate_limiter.h"
#include "kelvo/browser_bridge/token_store.h"

namespace kelvo::host {
class TimerService;
}

namespace kelvo::browser_bridge {

// An event for every front-end window; failures are the sender's to ignore.
using WindowEmitter = std::function<void(std::string_view event, const kelvo::Json& payload)>;

struct BridgeState {
  std::shared_ptr<TokenStore> token_store;
  std::shared_ptr<PairingRegistry> pairings;
  std::shared_ptr<CompanionRegistry> companions;
  std::shared_ptr<TabSnapshotCache> tab_cache;
  std::shared_ptr<BrowserEventHub> event_hub;
  std::shared_ptr<LastActiveBrowser> last_active;
  std::shared_ptr<ConnectionRateLimiter> rate_limiter;
  WindowEmitter emit_to_windows;
  host::TimerService* timers = nullptr;
};

// Fresh objects over `token_store`: 5 connection attempts per build at once,
// then one a second, for at most 1,024 builds.
BridgeState make_bridge_state(std::shared_ptr<TokenStore> token_store, host::TimerService& timers,
                              WindowEmitter emit_to_windows);

}  // namespace kelvo::browser_bridge
