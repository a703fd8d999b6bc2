#include "kelvo/extension_state/payloads.h"

namespace kelvo::extension_state {

void to_json(nlohmann::json& out, const StateChangedPayload& payload) {
  out = nlohmann::json::object();
  out["extensionId"] = payload.extension_id;
  out["key"] = payload.key;
  out["value"] = payload.value;
  out["role"] = extension_runtime::name_of(payload.role);
}

void to_json(nlohmann::json& out, const RpcReplyPayload& payload) {
  out = nlohmann::json::object();
  out["extensionId"] = payload.extension_id;
  out["correlationId"] = payload.correlation_id;
  if (payload.result) out["result"] = *payload.result;
  if (payload.error) out["error"] = *payload.error;
}

}  // namespace kelvo::extension_state
