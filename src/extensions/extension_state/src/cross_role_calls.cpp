#include "kelvo/extension_state/cross_role_calls.h"

#include "kelvo/extension_runtime/emitter.h"
#include "kelvo/extension_runtime/manager.h"

namespace kelvo::extension_state {

using extension_runtime::MessageKind;
using extension_runtime::PendingMessage;
using extension_runtime::TriggerSource;

PendingMessage build_rpc_request(const std::string& handler_id, const std::string& correlation_id,
                                 std::optional<kelvo::Json> payload) {
  kelvo::Json request;
  request["__rpc__"] = "request";
  request["id"] = handler_id;
  request["correlationId"] = correlation_id;
  request["payload"] = payload ? std::move(*payload) : kelvo::Json(nullptr);
  return {MessageKind::Action, std::move(request), TriggerSource::Invoke};
}

PendingMessage build_rpc_abort(const std::string& correlation_id) {
  kelvo::Json abort;
  abort["__rpc__"] = "abort";
  abort["correlationId"] = correlation_id;
  return {MessageKind::Action, std::move(abort), TriggerSource::Invoke};
}

extension_runtime::DispatchOutcome send_to_worker(
    extension_runtime::ExtensionRuntimeManager& manager, extension_runtime::EventEmitter& emitter,
    const std::string& extension_id, PendingMessage message) {
  const auto now = manager.now();
  auto outcome = manager.enqueue_worker(extension_id, std::move(message), now);
  extension_runtime::announce_outcome(emitter, extension_id, extension_runtime::ContextRole::Worker,
                                      outcome);
  return outcome;
}

}  // namespace kelvo::extension_state
