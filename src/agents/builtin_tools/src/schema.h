#pragma once
// The argument schemas and replies the tools build: objects written with
// their keys in byte order at every level, so they are inserted in that order.

#include <string_view>
#include <vector>

#include "kelvo/agent_tools/tool_registry.h"
#include "kelvo/base/json.h"

namespace kelvo::builtin_tools {

struct SchemaArgument {
  std::string_view name;
  std::string_view type;
  std::string_view description;
};

// {"properties": {...}, "required": [...], "type": "object"}; `arguments`
// in any order, `required` in the order given.
kelvo::Json object_schema(std::vector<SchemaArgument> arguments,
                          std::vector<std::string_view> required);

agent_tools::ToolDescriptor builtin_descriptor(std::string_view id, std::string_view name,
                                               std::string_view description,
                                               kelvo::Json parameters);

// The string member `key` of `arguments`, or nothing when `arguments` is not
// an object or the member is missing or not a string.
const std::string* string_argument(const kelvo::Json& arguments, std::string_view key);

AppError missing_string_argument(std::string_view key);

}  // namespace kelvo::builtin_tools
