#include "kelvo/ai_types/tool_definition.h"

#include "kelvo/base/field_writer.h"

namespace kelvo::ai_types {

KELVO_FIELDS_TO_JSON(ToolDefinition);

std::string provider_tool_name(std::string_view tool_id) {
  // One pass gives what the two replacements in turn give: neither
  // replacement brings in the other's character.
  std::string out;
  out.reserve(tool_id.size());
  for (char c : tool_id) {
    if (c == ':') {
      out += "__";
    } else if (c == '.') {
      out += "--";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace kelvo::ai_types
