#pragma once
// The JSON forms of the runtime types. Readers are strict: names are
// case-sensitive, an unknown one is refused with an error naming it and the
// accepted ones; writers keep the documented key orders (ordered_json).

#include <stdexcept>
#include <string>
#include <string_view>

#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json.h"
#include "kelvo/extension_runtime/types.h"

namespace kelvo::extension_runtime {

// What a reader throws.
class WireError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

ContextRole parse_role(const kelvo::Json& value);
MessageKind parse_kind(const kelvo::Json& value);
TriggerSource parse_source(const kelvo::Json& value);
// {"kind", "payload", "source"} all required; other keys ignored.
PendingMessage parse_pending_message(const kelvo::Json& value);
// The same from raw JSON text, refusing a key named twice in the message object.
PendingMessage parse_pending_message_text(std::string_view text);

// For the argument decoder: the same readers, their error the refusal. Their
// texts are the runtime's own, which no description words.
Expected<ContextRole, std::string> read_role(const kelvo::Json& value);
Expected<PendingMessage, std::string> read_pending_message(const kelvo::Json& value);
KELVO_VALUE_READER(ContextRole, read_role);
KELVO_VALUE_READER(PendingMessage, read_pending_message);

void to_json(kelvo::Json& out, ContextRole role);
void to_json(kelvo::Json& out, MessageKind kind);
void to_json(kelvo::Json& out, TriggerSource source);
void to_json(kelvo::Json& out, const PendingMessage& message);
void to_json(kelvo::Json& out, const DispatchOutcome& outcome);
void to_json(kelvo::Json& out, const ContextSnapshotEntry& entry);

}  // namespace kelvo::extension_runtime
