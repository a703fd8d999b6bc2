#include <string>

#include "builders.h"
#include "kelvo/base/json.h"
#include "openai_style.h"
#include "request_text.h"

namespace kelvo::ai::requests {

RequestSpec build_openrouter_request(const RequestInputs& turn) {
  return {.url = endpoint_url(turn.endpoints.openrouter_base_url, "/api/v1/chat/completions"),
          .headers = {{"Content-Type", "application/json"},
                      {"Authorization", "Bearer " + std::string(turn.api_key)},
                      {"HTTP-Referer", turn.endpoints.openrouter_referer},
                      {"X-Title", "Kelvo"}},
          .body = chat_completions_body(
              turn, {.token_limit_key = "max_tokens", .effort_as_reasoning_object = true})};
}

}  // namespace kelvo::ai::requests
