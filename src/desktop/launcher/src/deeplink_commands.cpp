// The front end asks for the links the program was started with once its
// deep-link listeners are in place.

#include "kelvo/launcher/deeplinks.h"

#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/launcher/commands.h"

namespace kelvo::launcher {

namespace {

void flush_pending_deeplinks_handler(ipc::Call& call, launcher::PendingDeeplinks& pending) {
  const auto& app = call.managed_state();
  launcher::flush_pending_deeplinks(
      [&app](const std::string& event, const kelvo::Json& payload) {
        event_bridge::bridge_emit(app, event, payload);
      },
      pending);
}

}  // namespace

const ipc::CommandSet kDeeplinkCommands = {
    {"flush_pending_deeplinks", ipc::Sync, ipc::bind<&flush_pending_deeplinks_handler>},
};

}  // namespace kelvo::launcher
