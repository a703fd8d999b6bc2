/*
 * Decodes a provider's settings with the shared record reader and derives the provider's kind and
 * connection from their optional strings.
 */
#include "kelvo/ai_types/provider_config.h"

#include "parsed_reading.h"

namespace kelvo::ai_types {

namespace {

// Must equal the number of fields in ProviderConfig's KELVO_FIELDS list: a longer array is cut to
// this many values before it is read, then refused.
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

// An absent mode compares unequal to the text, so it gives false.
bool connects_through_cli(const ProviderConfig& config) { return config.connection_mode == "cli"; }

bool uses_responses_api(const ProviderConfig& config) {
  return config.open_ai_api_mode == "responses";
}

}  // namespace kelvo::ai_types
