#pragma once
// One tool offered to the model in a turn.

#include <string>
#include <string_view>

#include "kelvo/base/described.h"
#include "kelvo/base/json.h"

namespace kelvo::ai_types {

struct ToolDefinition {
  std::string name;  // the provider-side name: see provider_tool_name
  std::string description;
  kelvo::Json parameters;  // the JSON Schema of the arguments, as a rule an object schema

  friend bool operator==(const ToolDefinition&, const ToolDefinition&) = default;
};
KELVO_FIELDS(ToolDefinition, name, description, parameters);

// {"name", "description", "parameters"}, in that order.
void to_json(kelvo::Json& out, const ToolDefinition& definition);

// The only form in which a tool id reaches a provider, whose tool names allow
// neither ':' nor '.': every ':' becomes "__", then every '.' becomes "--"
// ("a.b:c" is "a--b__c").
std::string provider_tool_name(std::string_view tool_id);

}  // namespace kelvo::ai_types
