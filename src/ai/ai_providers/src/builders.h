#pragma once
// One builder per provider kind, each given the whole turn; build_request
// picks one by kind and finishes what it returns.

#include <string_view>
#include <vector>

#include "kelvo/ai_providers/provider_endpoints.h"
#include "kelvo/ai_providers/request_spec.h"
#include "kelvo/ai_types/ai_error.h"
#include "kelvo/ai_types/chat_message.h"
#include "kelvo/ai_types/chat_params.h"
#include "kelvo/ai_types/provider_config.h"
#include "kelvo/base/expected.h"

namespace kelvo::ai_providers::requests {

struct RequestInputs {
  const ProviderEndpoints& endpoints;
  const ai_types::ProviderConfig& config;
  std::string_view api_key;  // empty when none is stored
  const std::vector<ai_types::ChatMessage>& messages;
  const ai_types::ChatParams& params;

  bool hosted_web_search() const { return config.hosted_web_search.value_or(false); }
};

RequestSpec build_anthropic_request(const RequestInputs& turn);
RequestSpec build_openai_request(const RequestInputs& turn);
Expected<RequestSpec, ai_types::AiError> build_google_request(const RequestInputs& turn);
RequestSpec build_ollama_request(const RequestInputs& turn);
RequestSpec build_openrouter_request(const RequestInputs& turn);
Expected<RequestSpec, ai_types::AiError> build_custom_request(const RequestInputs& turn);

}  // namespace kelvo::ai_providers::requests
