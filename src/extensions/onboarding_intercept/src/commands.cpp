// An extension's onboarding: whether it is complete, its reset, and its
// completion, which sends the command held back meanwhile again, to the view.

#include <chrono>

#include "kelvo/base/clock.h"
#include "kelvo/base/json.h"
#include "kelvo/base/log.h"
#include "kelvo/extension_lifecycle/registry_state.h"
#include "kelvo/extension_runtime/extension_runtime.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/shared_args.h"
#include "kelvo/onboarding_intercept/commands.h"
#include "kelvo/onboarding_intercept/onboarding_intercept.h"
#include "kelvo/storage/data_store.h"

namespace kelvo::onboarding_intercept {

namespace {

namespace runtime = extension_runtime;
namespace onboarding = onboarding_intercept;
using storage::DataStore;

Expected<bool, AppError> is_extension_onboarded(const ipc::ExtensionIdArgs& args,
                                                DataStore& store) {
  return onboarding::is_onboarded(store, args.extension_id);
}

Expected<void, AppError> reset_extension_onboarding(const ipc::ExtensionIdArgs& args,
                                                    DataStore& store,
                                                    onboarding::StashRegistry& stash) {
  if (auto cleared = onboarding::clear_onboarded(store, args.extension_id); !cleared)
    return cleared;
  stash.drop_for(args.extension_id);
  return {};
}

std::int64_t wall_seconds(const Clock& clock) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch()).count();
  return seconds < 0 ? 0 : seconds;
}

// The replay goes to the view whatever role the held-back dispatch named; a
// view already ready receives it as a deliver event, so it is never lost.
void replay(ipc::Call& call, runtime::ExtensionRuntimeManager& manager,
            std::shared_ptr<DataStore> store, onboarding::StashRegistry& stash,
            onboarding::StashedDispatch held) {
  auto& app = call.managed_state();
  runtime::BridgeEventEmitter events(app);
  const auto outcome = onboarding::dispatch_to_extension_inner(
      manager, events,
      onboarding::registry_onboarding_lookup(
          app.try_get<extension_lifecycle::ExtensionRegistryState>()),
      onboarding::store_onboarded_check(std::move(store), true), stash, held.extension_id,
      runtime::PendingMessage{held.kind, std::move(held.payload), held.source},
      runtime::ContextRole::View, manager.now());
  if (const auto* ready = std::get_if<runtime::ReadyDeliverNow>(&outcome);
      ready && !ready->messages.empty())
    runtime::emit_deliver(events, held.extension_id, runtime::ContextRole::View, ready->messages);
}

Expected<void, AppError> complete_extension_onboarding(ipc::Call& call,
                                                       const ipc::ExtensionIdArgs& args,
                                                       std::shared_ptr<DataStore> store,
                                                       runtime::ExtensionRuntimeManager& manager,
                                                       onboarding::StashRegistry& stash) {
  if (auto marked =
          onboarding::mark_onboarded(*store, args.extension_id, wall_seconds(manager.clock()));
      !marked)
    return marked;
  if (auto bus = call.managed_state().try_get<host::EventBus>())
    bus->emit("kelvo:extension-onboarded", kelvo::Json{{"extensionId", args.extension_id}});
  else
    log_warn("onboarding", "emit kelvo:extension-onboarded: no event bus");
  if (auto held = stash.take(args.extension_id))
    replay(call, manager, std::move(store), stash, std::move(*held));
  return {};
}

}  // namespace

const ipc::CommandSet kExtensionOnboardingCommands = {
    {"is_extension_onboarded", ipc::Sync, ipc::bind<&is_extension_onboarded>},
    {"reset_extension_onboarding", ipc::Sync, ipc::bind<&reset_extension_onboarding>},
    {"complete_extension_onboarding", ipc::Sync, ipc::bind<&complete_extension_onboarding>},
};

}  // namespace kelvo::onboarding_intercept
