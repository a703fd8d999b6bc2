#pragma once
// Calls from an extension's view to handlers of its worker. Requests and
// aborts are ordinary worker messages (a dormant worker is mounted for
// them); the answer leaves through ExtensionStateService::relay_rpc_reply.
// The core keeps no record of a call.

#include <optional>
#include <string>

#include "kelvo/base/json.h"
#include "kelvo/extension_runtime/types.h"

namespace kelvo::extension_runtime {
class EventEmitter;
class ExtensionRuntimeManager;
}  // namespace kelvo::extension_runtime

namespace kelvo::extension_state {

// The message of a request: kind action, source invoke, payload
// {"__rpc__": "request", "id", "correlationId", "payload"} (null when absent).
extension_runtime::PendingMessage build_rpc_request(const std::string& handler_id,
                                                    const std::string& correlation_id,
                                                    std::optional<kelvo::Json> payload);
// {"__rpc__": "abort", "correlationId"}
extension_runtime::PendingMessage build_rpc_abort(const std::string& correlation_id);

// Enqueues for the worker, announces a mount or degraded outcome, and
// answers the outcome.
extension_runtime::DispatchOutcome send_to_worker(
    extension_runtime::ExtensionRuntimeManager& manager, extension_runtime::EventEmitter& emitter,
    const std::string& extension_id, extension_runtime::PendingMessage message);

}  // namespace kelvo::extension_state
