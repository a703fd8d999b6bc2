/*
 * Turns runtime decisions into named events with JSON payloads and sends them through an
 * EventEmitter. BridgeEventEmitter is the implementation that passes them on to the event bridge
 * of its application. The emit functions hold no state and take no lock, so callers change the
 * manager first and announce the result afterwards. Roles and messages become JSON through the
 * to_json overloads for the runtime's types.
 */
#include "kelvo/extension_runtime/emitter.h"

#include "kelvo/base/json.h"

#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/extension_runtime/wire.h"

namespace kelvo::extension_runtime {

void BridgeEventEmitter::emit_json(std::string event, kelvo::Json payload) {
  event_bridge::bridge_emit(app_, event, std::move(payload));
}

void emit_mount(EventEmitter& to, const std::string& extension_id, std::uint64_t mount_token,
                ContextRole role) {
  to.emit_json(std::string(kMountEvent),
               {{"extensionId", extension_id}, {"mountToken", mount_token}, {"role", role}});
}

void emit_unmount(EventEmitter& to, const std::string& extension_id, std::string_view reason,
                  ContextRole role) {
  to.emit_json(std::string(kUnmountEvent),
               {{"extensionId", extension_id}, {"reason", reason}, {"role", role}});
}

// Carries no role, unlike emit_unmount: one uninstall event stands for the worker and the view
// together.
void emit_uninstall_unmount(EventEmitter& to, const std::string& extension_id) {
  to.emit_json(std::string(kUnmountEvent),
               {{"extensionId", extension_id}, {"reason", "uninstall"}});
}

void emit_degraded(EventEmitter& to, const std::string& extension_id, std::uint32_t strikes,
                   ContextRole role) {
  to.emit_json(std::string(kDegradedEvent),
               {{"extensionId", extension_id}, {"strikes", strikes}, {"role", role}});
}

void emit_deliver(EventEmitter& to, const std::string& extension_id, ContextRole role,
                  const std::vector<PendingMessage>& messages) {
  to.emit_json(std::string(kDeliverEvent),
               {{"extensionId", extension_id}, {"role", role}, {"messages", messages}});
}

void announce_outcome(EventEmitter& to, const std::string& extension_id, ContextRole role,
                      const DispatchOutcome& outcome) {
  // Only these two outcomes are announced. ReadyDeliverNow and MountingWaitForReady emit nothing
  // here, so a caller holding messages to deliver must send them itself.
  if (const auto* mount = std::get_if<NeedsMount>(&outcome))
    emit_mount(to, extension_id, mount->mount_token, role);
  else if (const auto* degraded = std::get_if<Degraded>(&outcome))
    emit_degraded(to, extension_id, degraded->strikes, role);
}

}  // namespace kelvo::extension_runtime
