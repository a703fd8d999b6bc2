/*
 * Builds the request for an OpenAI-compatible server whose address must come from the settings, as
 * no default exists for it. The settings also choose the API, and the path and body form change
 * together with it.
 */
#include <string>

#include "builders.h"
#include "kelvo/base/json.h"
#include "openai_style.h"
#include "request_text.h"

namespace kelvo::ai_providers::requests {

Expected<RequestSpec, ai_types::AiError> build_custom_request(const RequestInputs& turn) {
  const auto& base = turn.config.base_url;
  if (!base || is_blank(*base))
    return Unexpected(ai_types::AiError::other("Custom provider base URL must not be empty"));
  RequestSpec request;
  request.headers = {{"Content-Type", "application/json"}};
  // Local servers often take no key; an empty bearer would be refused.
  if (!is_blank(turn.api_key)) request.headers["Authorization"] = bearer(turn.api_key);
  if (ai_types::uses_responses_api(turn.config)) {
    request.url = endpoint_url(*base, "/responses");
    // With `true`, a temperature that is set goes out whatever the model's name.
    request.body = responses_body(turn, true);
  } else {
    request.url = endpoint_url(*base, "/chat/completions");
    // The older name of the output limit is used here, where the OpenAI builder sends
    // "max_completion_tokens".
    request.body = chat_completions_body(turn, {.token_limit_key = "max_tokens"});
  }
  return request;
}

}  // namespace kelvo::ai_providers::requests
