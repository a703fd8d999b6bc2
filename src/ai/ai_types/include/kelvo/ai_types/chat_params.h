#pragma once
// The settings of one model turn. The core neither writes nor reads them as
// JSON; their JSON form exists only in the exported type description.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/ai_types/tool_definition.h"
#include "kelvo/base/described.h"

namespace kelvo::ai_types {

struct ChatParams {
  std::string model_id = {};               // as the provider names it
  std::optional<double> temperature = {};  // absent leaves it to the provider
  std::uint32_t max_tokens = 0;
  // Always set by the agent runner, possibly empty; an absent, empty or blank
  // prompt is not sent.
  std::optional<std::string> system_prompt = {};
  // Absent and empty both offer no tool.
  std::optional<std::vector<ToolDefinition>> tools = {};

  friend bool operator==(const ChatParams&, const ChatParams&) = default;
};
KELVO_FIELDS(ChatParams, model_id, temperature, max_tokens, system_prompt, tools);

}  // namespace kelvo::ai_types
