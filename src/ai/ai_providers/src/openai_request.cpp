#include <array>
#include <string_view>

#include "builders.h"
#include "kelvo/base/json.h"
#include "openai_style.h"
#include "request_text.h"

namespace kelvo::ai_providers::requests {

namespace {

// OpenAI's reasoning models refuse a sampling temperature, and so does any
// model once a reasoning effort is asked for.
bool openai_accepts_temperature(const RequestInputs& turn) {
  if (turn.config.reasoning_effort) return false;
  constexpr std::array<std::string_view, 4> kReasoningModelPrefixes = {"o1", "o3", "o4", "gpt-5"};
  const std::string_view model = turn.params.model_id;
  for (const std::string_view prefix : kReasoningModelPrefixes)
    if (model.starts_with(prefix)) return false;
  return true;
}

}  // namespace

RequestSpec build_openai_request(const RequestInputs& turn) {
  const std::string_view base = turn.config.base_url ? std::string_view(*turn.config.base_url)
                                                     : turn.endpoints.openai_base_url;
  const bool sends_temperature = openai_accepts_temperature(turn);
  RequestSpec request;
  request.headers = {{"Content-Type", "application/json"}};
  // Emplaced, not listed: a list's own copy of the key would be freed unwiped.
  request.headers.emplace("Authorization", bearer(turn.api_key));
  if (ai_types::uses_responses_api(turn.config)) {
    request.url = endpoint_url(base, "/responses");
    request.body = responses_body(turn, sends_temperature);
  } else {
    request.url = endpoint_url(base, "/chat/completions");
    // OpenAI's Chat Completions takes its output limit under this name; the
    // older "max_tokens" is refused by its reasoning models.
    request.body = chat_completions_body(
        turn, {.token_limit_key = "max_completion_tokens", .sends_temperature = sends_temperature});
  }
  return request;
}

}  // namespace kelvo::ai_providers::requests
