#include "kelvo/extension_state/payloads.h"

#include "kelvo/base/field_writer.h"
#include "kelvo/extension_runtime/wire.h"

namespace kelvo::extension_state {

KELVO_FIELDS_TO_JSON(StateChangedPayload);
KELVO_FIELDS_TO_JSON(RpcReplyPayload);

}  // namespace kelvo::extension_state
