/*
 * Turns one model turn into a provider request: the arguments are bundled, the kind picks a
 * builder, and what it returns is finished here. The user's headers and the key sort are applied
 * after whichever builder ran, so no builder has to do either. A builder's error leaves before
 * those steps.
 */
#include "kelvo/ai_providers/build_request.h"

#include <string>

#include "builders.h"
#include "kelvo/base/json_sorted.h"
#include "request_text.h"

namespace kelvo::ai_providers {

namespace {

// The match is exact, case included, so "OpenAI" ends in the error.
Expected<RequestSpec, ai_types::AiError> build_for_kind(std::string_view kind,
                                                        const requests::RequestInputs& turn) {
  if (kind == "anthropic") return requests::build_anthropic_request(turn);
  if (kind == "openai") return requests::build_openai_request(turn);
  if (kind == "google") return requests::build_google_request(turn);
  if (kind == "ollama") return requests::build_ollama_request(turn);
  if (kind == "openrouter") return requests::build_openrouter_request(turn);
  if (kind == "custom") return requests::build_custom_request(turn);
  return Unexpected(ai_types::AiError::other("Unknown provider: " + std::string(kind)));
}

}  // namespace

Expected<RequestSpec, ai_types::AiError> build_request(
    const ProviderEndpoints& endpoints, std::string_view provider_id,
    const ai_types::ProviderConfig& config, std::optional<std::string_view> api_key,
    const std::vector<ai_types::ChatMessage>& messages, const ai_types::ChatParams& params) {
  // The bundle holds references and a view of the key, not copies, so it must not outlive this
  // call.
  const requests::RequestInputs turn{.endpoints = endpoints,
                                     .config = config,
                                     .api_key = api_key.value_or(""),
                                     .messages = messages,
                                     .params = params};
  KELVO_TRY(RequestSpec request,
            build_for_kind(ai_types::provider_kind(config, provider_id), turn));
  // The user's headers go with every kind (a gateway in front of any of them
  // may want its own), after the built-in ones they may replace.
  if (config.custom_headers)
    for (const auto& [name, value] : *config.custom_headers) request.headers[name] = value;
  // Has to follow the last change to the body, since a key added later could break the ascending
  // order that RequestSpec promises.
  sort_object_keys(request.body);
  return request;
}

}  // namespace kelvo::ai_providers
