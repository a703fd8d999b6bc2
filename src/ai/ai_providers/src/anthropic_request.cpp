#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "builders.h"
#include "kelvo/ai_types/tool_definition.h"
#include "kelvo/base/json.h"
#include "request_text.h"
#include "thinking_budget.h"

namespace kelvo::ai_providers::requests {

namespace {

// Anthropic's smallest thinking budget; the budget must also stay below
// "max_tokens", so a smaller limit leaves no room for thinking.
constexpr std::uint32_t kMinimumThinkingBudget = 1024;

std::optional<std::uint32_t> anthropic_thinking_budget(const RequestInputs& turn) {
  if (!turn.config.reasoning_effort || turn.params.max_tokens <= kMinimumThinkingBudget)
    return std::nullopt;
  return std::min(thinking_budget(*turn.config.reasoning_effort), turn.params.max_tokens - 1);
}

// A thinking block the stream kept with the assistant turn, in the form the
// Messages API takes it back; nothing for any other provider item. Only the
// block's own members go back: the API refuses unknown ones.
std::optional<kelvo::Json> replayable_thinking_block(const kelvo::Json& item) {
  if (!item.is_object()) return std::nullopt;
  const auto type = item.find("type");
  if (type == item.end()) return std::nullopt;
  if (*type == "thinking") {
    const auto signature = item.find("signature");
    if (signature == item.end() || !signature->is_string()) return std::nullopt;
    const auto thinking = item.find("thinking");
    return kelvo::Json{
        {"type", "thinking"},
        {"thinking", thinking != item.end() && thinking->is_string() ? *thinking : kelvo::Json("")},
        {"signature", *signature}};
  }
  if (*type == "redacted_thinking") {
    const auto data = item.find("data");
    if (data == item.end() || !data->is_string()) return std::nullopt;
    return kelvo::Json{{"type", "redacted_thinking"}, {"data", *data}};
  }
  return std::nullopt;
}

kelvo::Json assistant_blocks(const ai_types::ChatMessage& message, bool replays_thinking) {
  kelvo::Json blocks = kelvo::Json::array();
  // With thinking on, an assistant turn that used tools must begin with the
  // signed thinking that led to the calls, or the API refuses the request.
  if (replays_thinking && message.provider_context)
    for (const kelvo::Json& item : *message.provider_context)
      if (auto block = replayable_thinking_block(item)) blocks.push_back(std::move(*block));
  if (!message.content.empty()) blocks.push_back({{"type", "text"}, {"text", message.content}});
  if (message.tool_calls)
    for (const ai_types::ToolCall& call : *message.tool_calls)
      blocks.push_back({{"type", "tool_use"},
                        {"id", call.id},
                        {"name", ai_types::provider_tool_name(call.name)},
                        {"input", call.input}});
  return blocks;
}

kelvo::Json anthropic_messages(const std::vector<ai_types::ChatMessage>& messages,
                               bool replays_thinking) {
  kelvo::Json entries = kelvo::Json::array();
  for (const ai_types::ChatMessage& message : messages) {
    if (message.role == "system") continue;
    if (message.role == "tool") {
      kelvo::Json result = {
          {"type", "tool_result"},
          {"tool_use_id",
           message.tool_call_id ? kelvo::Json(*message.tool_call_id) : kelvo::Json(nullptr)},
          {"content", message.content}};
      entries.push_back({{"role", "user"}, {"content", kelvo::Json::array({std::move(result)})}});
    } else if (message.role == "assistant") {
      entries.push_back(
          {{"role", "assistant"}, {"content", assistant_blocks(message, replays_thinking)}});
    } else {
      entries.push_back({{"role", "user"}, {"content", message.content}});
    }
  }
  return entries;
}

}  // namespace

RequestSpec build_anthropic_request(const RequestInputs& turn) {
  const std::string_view base = turn.config.base_url ? std::string_view(*turn.config.base_url)
                                                     : turn.endpoints.anthropic_base_url;
  const std::optional<std::uint32_t> budget = anthropic_thinking_budget(turn);
  kelvo::Json body = {{"model", turn.params.model_id},
                      {"messages", anthropic_messages(turn.messages, budget.has_value())},
                      {"max_tokens", turn.params.max_tokens},
                      {"stream", true}};
  if (turn.params.temperature && !turn.config.reasoning_effort)
    body["temperature"] = *turn.params.temperature;
  if (const std::string* prompt = sendable_system_prompt(turn.params)) body["system"] = *prompt;
  if (budget) body["thinking"] = {{"type", "enabled"}, {"budget_tokens", *budget}};
  if (offers_tools(turn.params)) {
    kelvo::Json tools = kelvo::Json::array();
    for (const ai_types::ToolDefinition& tool : *turn.params.tools)
      tools.push_back({{"name", tool.name},
                       {"description", tool.description},
                       {"input_schema", tool.parameters}});
    body["tools"] = std::move(tools);
  }
  RequestSpec request{
      .url = endpoint_url(base, "/messages"),
      .headers = {{"Content-Type", "application/json"}, {"anthropic-version", "2023-06-01"}},
      .body = std::move(body)};
  // Emplaced, not listed: a list's own copy of the key would be freed unwiped.
  request.headers.emplace("x-api-key", turn.api_key);
  return request;
}

}  // namespace kelvo::ai_providers::requests
