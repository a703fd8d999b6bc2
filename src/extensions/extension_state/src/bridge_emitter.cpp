#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/extension_state/payloads.h"

namespace kelvo::extension_state {

void BridgeStateEmitter::emit_state_changed(const StateChangedPayload& payload) {
  event_bridge::bridge_emit(app_, kStateChangedEvent, payload);
}

void BridgeStateEmitter::emit_rpc_reply(const RpcReplyPayload& payload) {
  event_bridge::bridge_emit(app_, kRpcReplyEvent, payload);
}

}  // namespace kelvo::extension_state
