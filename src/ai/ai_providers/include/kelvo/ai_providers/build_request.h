#pragma once
// The streaming request of one model turn, in the dialect of the provider's
// kind: "anthropic" (Messages), "openai" (Chat Completions, or Responses when
// the settings ask for it), "google" (Gemini), "ollama", "openrouter" and
// "custom" (an OpenAI-compatible server, either API). A pure function of its
// arguments: no I/O, no state, safe on any thread.

#include <optional>
#include <string_view>
#include <vector>

#include "kelvo/ai_providers/provider_endpoints.h"
#include "kelvo/ai_providers/request_spec.h"
#include "kelvo/ai_types/ai_error.h"
#include "kelvo/ai_types/chat_message.h"
#include "kelvo/ai_types/chat_params.h"
#include "kelvo/ai_types/provider_config.h"
#include "kelvo/base/expected.h"

namespace kelvo::ai_providers {

// The kind is provider_kind(config, provider_id). An absent key is sent as
// empty text where the kind sends one. The settings' custom headers go with
// every kind, replacing a built-in header of exactly the same name. Fails
// with AiError::Variant::Other "Unknown provider: <kind>" for any other kind,
// AiError::Variant::Other "Custom provider base URL must not be empty" for a custom
// server without a non-blank base address, and AiError::Variant::Validation when
// Google Search is asked for together with agent tools on a model before
// Gemini 3.
Expected<RequestSpec, ai_types::AiError> build_request(
    const ProviderEndpoints& endpoints, std::string_view provider_id,
    const ai_types::ProviderConfig& config, std::optional<std::string_view> api_key,
    const std::vector<ai_types::ChatMessage>& messages, const ai_types::ChatParams& params);

}  // namespace kelvo::ai_providers
