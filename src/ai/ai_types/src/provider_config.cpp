#include "kelvo/ai_types/provider_config.h"

#include "parsed_reading.h"

namespace kelvo::ai_types {

KELVO_FIELDS(ProviderConfig, enabled, name, provider_type, base_url, last_model_id,
             open_ai_api_mode, hosted_web_search, reasoning_effort, temperature, max_tokens,
             connection_mode, cli_binary_path, custom_headers);
KELVO_FIELD_KEY(ProviderConfig, open_ai_api_mode, "openAIApiMode");
// Members of older settings (an "apiKey") or newer ones are not ours to refuse.
KELVO_FIELDS_UNKNOWN_KEYS(ProviderConfig, Skip);

namespace {

constexpr std::size_t kProviderConfigFieldCount = 13;

}  // namespace

Expected<ProviderConfig, fields::Error> read_provider_config(const kelvo::Json& value) {
  return detail::read_record<ProviderConfig>(
      value, kProviderConfigFieldCount, {.struct_arrays = true}, detail::MemberOrder::Ascending);
}

std::string_view provider_kind(const ProviderConfig& config, std::string_view provider_id) {
  if (config.provider_type) return *config.provider_type;
  return provider_id;
}

bool connects_through_cli(const ProviderConfig& config) { return config.connection_mode == "cli"; }

bool uses_responses_api(const ProviderConfig& config) {
  return config.open_ai_api_mode == "responses";
}

}  // namespace kelvo::ai_types
