#include "kelvo/extension_state/payloads.h"

namespace kelvo::extension_state {

void to_json(kelvo::Json& out, const StateChangedPayload& payload) {
  out = kelvo::Json::object();
  out["extensionId"] = payload.extension_id;
  out["key"] = payload.key;
  out["value"] = payload.value;
  out["role"] = extension_runtime::name_of(payload.role);
}

void to_json(kelvo::Json& out, const RpcReplyPayload& payload) {
  out = kelvo::Json::object();
  out["extensionId"] = payload.extension_id;
  out["correlationId"] = payload.correlation_id;
  if (payload.result) out["result"] = *payload.result;
  if (payload.error) out["error"] = *payload.error;
}

}  // namespace kelvo::extension_state
