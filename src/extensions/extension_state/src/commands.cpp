// Commands of the shared extension state and of the calls between an
// extension's view and its worker.

#include "kelvo/extension_state/commands.h"
#include "kelvo/extension_runtime/emitter.h"
#include "kelvo/extension_runtime/manager.h"
#include "kelvo/extension_runtime/wire.h"
#include "kelvo/extension_state/extension_state.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/shared_args.h"

namespace kelvo::extension_state {

namespace {

using extension_runtime::ContextRole;
using extension_runtime::ExtensionRuntimeManager;
using extension_state::ExtensionStateService;

struct SetStateArgs {
  std::string extension_id;
  std::string key;
  kelvo::Json value;
};
KELVO_FIELDS(SetStateArgs, extension_id, key, value);

struct StateSubscribeArgs {
  std::string extension_id;
  std::string key;
  ContextRole role;
};
KELVO_FIELDS(StateSubscribeArgs, extension_id, key, role);

struct StateUnsubscribeArgs {
  std::uint64_t subscription_id;
};
KELVO_FIELDS(StateUnsubscribeArgs, subscription_id);

struct RequestArgs {
  std::string extension_id;
  std::string id;
  std::string correlation_id;
  std::optional<kelvo::Json> payload;
};
KELVO_FIELDS(RequestArgs, extension_id, id, correlation_id, payload);

struct AbortArgs {
  std::string extension_id;
  std::string correlation_id;
};
KELVO_FIELDS(AbortArgs, extension_id, correlation_id);

struct ReplyArgs {
  std::string extension_id;
  std::string correlation_id;
  std::optional<kelvo::Json> result;
  std::optional<std::string> error;
};
KELVO_FIELDS(ReplyArgs, extension_id, correlation_id, result, error);

Expected<kelvo::Json, AppError> state_get(const ipc::ExtensionKeyArgs& args,
                                          const ExtensionStateService& state) {
  auto value = state.get(args.extension_id, args.key);
  if (!value) return Unexpected(std::move(value).error());
  return value->value_or(kelvo::Json(nullptr));
}

Expected<void, AppError> state_set(const SetStateArgs& args, ExtensionStateService& state) {
  return state.set(args.extension_id, args.key, args.value, state.now_millis());
}

Expected<kelvo::Json, AppError> state_get_all(const ipc::ExtensionIdArgs& args,
                                              const ExtensionStateService& state) {
  auto entries = state.list_all(args.extension_id);
  if (!entries) return Unexpected(std::move(entries).error());
  return kelvo::Json(*entries);
}

std::uint64_t state_subscribe(const StateSubscribeArgs& args, ExtensionStateService& state) {
  const auto now = state.now_millis();
  return state.subscribe(args.extension_id, args.key, args.role, static_cast<std::uint64_t>(now));
}

void state_unsubscribe(const StateUnsubscribeArgs& args, ExtensionStateService& state) {
  state.unsubscribe(args.subscription_id);
}

kelvo::Json state_get_subscriptions(const ipc::ExtensionIdArgs& args,
                                    const ExtensionStateService& state) {
  return kelvo::Json(state.list_subscriptions(args.extension_id));
}

Expected<void, AppError> state_clear(const ipc::ExtensionIdArgs& args,
                                     ExtensionStateService& state) {
  auto cleared = state.clear(args.extension_id);
  if (!cleared) return Unexpected(std::move(cleared).error());
  return {};
}

kelvo::Json dispatch_to_worker(ipc::Call& call, ExtensionRuntimeManager& manager,
                               const std::string& extension_id,
                               extension_runtime::PendingMessage message) {
  extension_runtime::BridgeEventEmitter emitter(call.managed_state());
  const auto outcome =
      extension_state::send_to_worker(manager, emitter, extension_id, std::move(message));
  return kelvo::Json(outcome);
}

kelvo::Json state_rpc_request(ipc::Call& call, RequestArgs args, ExtensionRuntimeManager& manager) {
  return dispatch_to_worker(
      call, manager, args.extension_id,
      extension_state::build_rpc_request(args.id, args.correlation_id, std::move(args.payload)));
}

kelvo::Json state_rpc_abort(ipc::Call& call, const AbortArgs& args,
                            ExtensionRuntimeManager& manager) {
  return dispatch_to_worker(call, manager, args.extension_id,
                            extension_state::build_rpc_abort(args.correlation_id));
}

void state_rpc_reply(ReplyArgs args, ExtensionStateService& state) {
  state.relay_rpc_reply({std::move(args.extension_id), std::move(args.correlation_id),
                         std::move(args.result), std::move(args.error)});
}

}  // namespace

const ipc::CommandSet kExtensionStateCommands = {
    {"state_get", ipc::Sync, ipc::bind<&state_get>},
    {"state_set", ipc::Sync, ipc::bind<&state_set>},
    {"state_get_all", ipc::Sync, ipc::bind<&state_get_all>},
    {"state_subscribe", ipc::Sync, ipc::bind<&state_subscribe>},
    {"state_unsubscribe", ipc::Sync, ipc::bind<&state_unsubscribe>},
    {"state_get_subscriptions", ipc::Sync, ipc::bind<&state_get_subscriptions>},
    {"state_clear", ipc::Sync, ipc::bind<&state_clear>},
    {"state_rpc_request", ipc::Sync, ipc::bind<&state_rpc_request>},
    {"state_rpc_abort", ipc::Sync, ipc::bind<&state_rpc_abort>},
    {"state_rpc_reply", ipc::Sync, ipc::bind<&state_rpc_reply>},
};

}  // namespace kelvo::extension_state
