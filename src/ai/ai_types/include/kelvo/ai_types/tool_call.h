#pragma once
// One tool call that a model asked for. It travels in an assistant
// ChatMessage, as the toolCall variant of the stream events, and in the
// agents store, which keeps the calls of a message as JSON and reads them back.

#include <string>

#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/fields.h"
#include "kelvo/base/json.h"

namespace kelvo::ai_types {

struct ToolCall {
  std::string id;     // the provider's call id, which the tool result refers to
  std::string name;   // the provider-side name as the model gave it, or the tool id once matched
  kelvo::Json input;  // the arguments, any JSON value (null included), as a rule an object

  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};
KELVO_FIELDS(ToolCall, id, name, input);
KELVO_FIELDS_UNKNOWN_KEYS(ToolCall, Skip);

// {"id", "name", "input"}, in that order.
void to_json(kelvo::Json& out, const ToolCall& call);

// An object ("id" and "name" strings, "input" any value, other keys skipped)
// or the array of those three values. Missing members are named in the order
// id, name, input; anything but an object or array is an invalid type
// expecting "struct ToolCall". The error's `message` is the decoder's text.
Expected<ToolCall, fields::Error> read_tool_call(const kelvo::Json& value);

// For the IPC argument decoder: read_tool_call, its failure thrown as
// std::invalid_argument carrying the message.
void from_json(const kelvo::Json& value, ToolCall& call);

}  // namespace kelvo::ai_types
