#pragma once
// The OpenAI dialects that several kinds speak: the Chat Completions body
// (OpenAI, OpenRouter, custom servers; its messages and tools also Ollama's)
// and the Responses body (OpenAI and custom servers).

#include <string_view>
#include <vector>

#include "builders.h"
#include "kelvo/ai_types/chat_message.h"
#include "kelvo/ai_types/chat_params.h"
#include "kelvo/base/json_fwd.h"

namespace kelvo::ai_providers::requests {

// How a Chat Completions tool call carries its arguments: the compact JSON
// text of the input, or (Ollama) the input itself.
enum class ArgumentsForm { Text, Value };

// The conversation as Chat Completions messages, "system" messages dropped.
kelvo::Json openai_messages(const std::vector<ai_types::ChatMessage>& messages,
                            ArgumentsForm arguments);

// The turn's system prompt as the first message when it is to be sent, then
// openai_messages.
kelvo::Json openai_messages_with_system(const RequestInputs& turn, ArgumentsForm arguments);

// One function entry per tool of the turn, in order; empty when it offers none.
kelvo::Json openai_tool_definitions(const ai_types::ChatParams& params);

// The Responses input list: the system prompt when sendable, then the
// conversation with each assistant turn's provider items replayed first.
kelvo::Json openai_responses_input(const std::vector<ai_types::ChatMessage>& messages,
                                   const ai_types::ChatParams& params);

// Where the kinds speaking Chat Completions differ.
struct ChatCompletionsDialect {
  std::string_view token_limit_key;         // "max_tokens", or OpenAI's "max_completion_tokens"
  bool effort_as_reasoning_object = false;  // "reasoning": {"effort"} instead of "reasoning_effort"
  bool sends_temperature = true;
};

kelvo::Json chat_completions_body(const RequestInputs& turn, const ChatCompletionsDialect& dialect);
kelvo::Json responses_body(const RequestInputs& turn, bool sends_temperature);

}  // namespace kelvo::ai_providers::requests
