#pragma once
// The two events of the shared state and the emitter they leave through.

#include <optional>
#include <string>
#include <string_view>

#include "kelvo/base/described.h"
#include "kelvo/base/json.h"
#include "kelvo/extension_runtime/types.h"

namespace kelvo::host {
class ManagedState;
}

namespace kelvo::extension_state {

using extension_runtime::ContextRole;

inline constexpr std::string_view kStateChangedEvent = "kelvo:state-changed";
inline constexpr std::string_view kRpcReplyEvent = "kelvo:state-rpc-reply";

// {"extensionId", "key", "value", "role"}: role is the subscriber addressed.
struct StateChangedPayload {
  std::string extension_id;
  std::string key;
  kelvo::Json value;
  ContextRole role = ContextRole::Worker;
};
KELVO_FIELDS(StateChangedPayload, extension_id, key, value, role);
void to_json(kelvo::Json& out, const StateChangedPayload& payload);

// {"extensionId", "correlationId", "result", "error"}, absent members left out.
struct RpcReplyPayload {
  std::string extension_id;
  std::string correlation_id;
  std::optional<kelvo::Json> result;
  std::optional<std::string> error;
};
KELVO_FIELDS(RpcReplyPayload, extension_id, correlation_id, result, error);
KELVO_FIELD_OMITTED_WHEN_ABSENT(RpcReplyPayload, result);
KELVO_FIELD_OMITTED_WHEN_ABSENT(RpcReplyPayload, error);
void to_json(kelvo::Json& out, const RpcReplyPayload& payload);

class StateEventEmitter {
 public:
  virtual ~StateEventEmitter() = default;
  virtual void emit_state_changed(const StateChangedPayload& payload) = 0;
  virtual void emit_rpc_reply(const RpcReplyPayload& payload) = 0;
};

// Sends both events through the event bridge of the application `app`.
class BridgeStateEmitter final : public StateEventEmitter {
 public:
  explicit BridgeStateEmitter(const host::ManagedState& app) : app_(app) {}
  void emit_state_changed(const StateChangedPayload& payload) override;
  void emit_rpc_reply(const RpcReplyPayload& payload) override;

 private:
  const host::ManagedState& app_;
};

}  // namespace kelvo::extension_state
