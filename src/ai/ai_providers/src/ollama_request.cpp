/*
 * Builds the chat request for an Ollama server, with messages and tool definitions in the shared
 * OpenAI style but tool call arguments as JSON values instead of text. An address in the settings
 * wins over the endpoint default.
 */
#include <string_view>

#include "builders.h"
#include "kelvo/base/json.h"
#include "openai_style.h"
#include "request_text.h"

namespace kelvo::ai_providers::requests {

RequestSpec build_ollama_request(const RequestInputs& turn) {
  const std::string_view base = turn.config.base_url ? std::string_view(*turn.config.base_url)
                                                     : turn.endpoints.ollama_base_url;
  // A local server: no key, and no output limit, which Ollama leaves to the model.
  kelvo::Json body = {{"messages", openai_messages_with_system(turn, ArgumentsForm::Value)},
                      {"model", turn.params.model_id},
                      {"stream", true}};
  // The temperature is nested because Ollama reads sampling settings from "options", not from the
  // top level.
  if (turn.params.temperature) body["options"] = {{"temperature", *turn.params.temperature}};
  if (turn.config.reasoning_effort) body["think"] = *turn.config.reasoning_effort;
  // The key is left out altogether when the turn offers no tools.
  if (kelvo::Json tools = openai_tool_definitions(turn.params); !tools.empty())
    body["tools"] = std::move(tools);
  return {.url = endpoint_url(base, "/api/chat"),
          .headers = {{"Content-Type", "application/json"}},
          .body = std::move(body)};
}

}  // namespace kelvo::ai_providers::requests
