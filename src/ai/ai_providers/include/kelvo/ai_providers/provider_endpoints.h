#pragma once
// The addresses the provider requests go to when the settings name none, and
// OpenRouter's referer. They are defaults in this one place; tests and fakes
// point them elsewhere through install-environment variables.

#include <map>
#include <string>

namespace kelvo::ai_providers {

struct ProviderEndpoints {
  std::string anthropic_base_url = "https://api.anthropic.com/v1";
  std::string openai_base_url = "https://api.openai.com/v1";
  std::string google_base_url = "https://generativelanguage.googleapis.com";
  std::string ollama_base_url = "http://127.0.0.1:11434";
  std::string openrouter_base_url = "https://openrouter.ai";
  // OpenRouter attributes requests to the site its "HTTP-Referer" names; a
  // reserved example domain until the product has a site of its own.
  std::string openrouter_referer = "https://kelvo.example";

  friend bool operator==(const ProviderEndpoints&, const ProviderEndpoints&) = default;
};

// The variables that override the defaults, one per field above.
inline constexpr const char* kAnthropicBaseUrlVariable = "KELVO_AI_ANTHROPIC_BASE_URL";
inline constexpr const char* kOpenAiBaseUrlVariable = "KELVO_AI_OPENAI_BASE_URL";
inline constexpr const char* kGoogleBaseUrlVariable = "KELVO_AI_GOOGLE_BASE_URL";
inline constexpr const char* kOllamaBaseUrlVariable = "KELVO_AI_OLLAMA_BASE_URL";
inline constexpr const char* kOpenRouterBaseUrlVariable = "KELVO_AI_OPENROUTER_BASE_URL";
inline constexpr const char* kOpenRouterRefererVariable = "KELVO_AI_OPENROUTER_REFERER";

// The defaults, each replaced by its variable when that is set and not empty
// (as host::InstallEnv::variable reads them).
ProviderEndpoints endpoints_from_variables(const std::map<std::string, std::string>& variables);

}  // namespace kelvo::ai_providers
