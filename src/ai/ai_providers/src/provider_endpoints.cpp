/*
 * Builds the endpoint settings from a map of variable names to values. It starts from a
 * default-constructed ProviderEndpoints, and each variable it looks up can replace one field. The
 * map is the only input: the environment is not read here, and values are copied without being
 * checked as addresses.
 */
#include "kelvo/ai_providers/provider_endpoints.h"

namespace kelvo::ai_providers {

namespace {

void override_from(const std::map<std::string, std::string>& variables, const char* name,
                   std::string& field) {
  const auto it = variables.find(name);
  // An empty value counts as unset, so the field keeps its default.
  if (it != variables.end() && !it->second.empty()) field = it->second;
}

}  // namespace

ProviderEndpoints endpoints_from_variables(const std::map<std::string, std::string>& variables) {
  ProviderEndpoints endpoints;
  override_from(variables, kAnthropicBaseUrlVariable, endpoints.anthropic_base_url);
  override_from(variables, kOpenAiBaseUrlVariable, endpoints.openai_base_url);
  override_from(variables, kGoogleBaseUrlVariable, endpoints.google_base_url);
  override_from(variables, kOllamaBaseUrlVariable, endpoints.ollama_base_url);
  override_from(variables, kOpenRouterBaseUrlVariable, endpoints.openrouter_base_url);
  override_from(variables, kOpenRouterRefererVariable, endpoints.openrouter_referer);
  return endpoints;
}

}  // namespace kelvo::ai_providers
