#pragma once
// The address and headers of one provider's model-listing GET.

#include <optional>
#include <string>
#include <string_view>

#include "kelvo/ai/model_listing.h"
#include "kelvo/platform/http_client.h"

namespace kelvo::ai {

struct ListingRequest {
  std::string url;
  // The provider's own first, then the configuration's custom headers; a
  // name both carry is sent with both values.
  platform::HttpHeaders headers;
};

Expected<ListingRequest, ai_types::AiError> provider_model_request(
    std::string_view kind, const ai_types::ProviderConfig& config,
    const std::optional<SecretString>& key, const ListingEndpoints& endpoints);

// `base` without its trailing "/" characters.
std::string without_trailing_slashes(std::string_view base);

}  // namespace kelvo::ai
