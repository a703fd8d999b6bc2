#include <string>

#include "builders.h"
#include "kelvo/base/json.h"
#include "openai_style.h"
#include "request_text.h"

namespace kelvo::ai_providers::requests {

RequestSpec build_openrouter_request(const RequestInputs& turn) {
  RequestSpec request{
      .url = endpoint_url(turn.endpoints.openrouter_base_url, "/api/v1/chat/completions"),
      .headers = {{"Content-Type", "application/json"},
                  {"HTTP-Referer", turn.endpoints.openrouter_referer},
                  {"X-Title", "Kelvo"}},
      .body = chat_completions_body(
          turn, {.token_limit_key = "max_tokens", .effort_as_reasoning_object = true})};
  // Emplaced, not listed: a list's own copy of the key would be freed unwiped.
  request.headers.emplace("Authorization", bearer(turn.api_key));
  return request;
}

}  // namespace kelvo::ai_providers::requests
