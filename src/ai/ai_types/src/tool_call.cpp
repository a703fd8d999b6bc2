/*
 * Reads a ToolCall from JSON: read_tool_call hands back the record or its error, and from_json
 * builds on it, passing an error to throw_refusal before `call` is assigned.
 */
#include "kelvo/ai_types/tool_call.h"

#include "kelvo/base/field_writer.h"
#include "parsed_reading.h"

namespace kelvo::ai_types {

KELVO_FIELDS_TO_JSON(ToolCall);

Expected<ToolCall, fields::Error> read_tool_call(const kelvo::Json& value) {
  return detail::read_record<ToolCall>(value, 3, {.struct_arrays = true},
                                       detail::MemberOrder::AsSent);
}

void from_json(const kelvo::Json& value, ToolCall& call) {
  auto read = read_tool_call(value);
  if (!read) detail::throw_refusal(read.error());
  call = std::move(read).value();
}

}  // namespace kelvo::ai_types
