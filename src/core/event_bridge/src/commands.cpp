// The launcher page's long poll of the event bridge.

#include "kelvo/event_bridge/event_bridge.h"

#include "kelvo/event_bridge/commands.h"
#include "kelvo/ipc/responder.h"

namespace kelvo::event_bridge {

namespace {

using event_bridge::BridgeEvent;
using event_bridge::EventBridge;

// Deferred rather than a coroutine: the bridge keeps the reply and completes
// it from the emitter's wake-up or the poll's timer, so a waiting poll holds
// no thread and no coroutine frame.
void bridge_poll(std::shared_ptr<ipc::Responder> responder) {
  auto bridge = responder->call().state<EventBridge>("state");
  if (!bridge) {
    responder->reply(kelvo::Unexpected(std::move(bridge).error()));
    return;
  }
  (*bridge)->poll([responder](std::vector<BridgeEvent> events) {
    responder->reply(kelvo::Json(std::move(events)));
  });
}

}  // namespace

const ipc::CommandSet kEventBridgeCommands = {
    {"bridge_poll", ipc::Async, ipc::Handler::deferred(&bridge_poll)},
};

}  // namespace kelvo::event_bridge
