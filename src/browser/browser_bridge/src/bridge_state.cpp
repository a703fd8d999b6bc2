/*
 * Builds the bridge's shared objects around a token store, timer service and window emitter
 * supplied by the caller.
 */
#include "kelvo/browser_bridge/bridge_state.h"

namespace kelvo::browser_bridge {

BridgeState make_bridge_state(std::shared_ptr<TokenStore> token_store, host::TimerService& timers,
                              WindowEmitter emit_to_windows) {
  BridgeState state;
  state.token_store = std::move(token_store);
  state.pairings = std::make_shared<PairingRegistry>(timers);
  state.companions = std::make_shared<CompanionRegistry>(timers);
  state.tab_cache = std::make_shared<TabSnapshotCache>();
  state.event_hub = std::make_shared<BrowserEventHub>();
  state.last_active = std::make_shared<LastActiveBrowser>();
  state.rate_limiter = std::make_shared<ConnectionRateLimiter>(5.0, 1.0, 1024);
  state.emit_to_windows = std::move(emit_to_windows);
  // Only the address is kept, and both registries refer to the same service, so it must outlive
  // every copy of this state.
  state.timers = &timers;
  return state;
}

}  // namespace kelvo::browser_bridge
