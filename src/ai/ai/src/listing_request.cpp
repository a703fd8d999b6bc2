#include "listing_request.h"

#include <algorithm>
#include <cctype>

#include "listed_models.h"

namespace kelvo::ai {

namespace {

// Built in place, so no copy of the key is left behind unwiped.
std::string with_key(std::string_view prefix, const std::optional<SecretString>& key) {
  std::string value;
  value.reserve(prefix.size() + (key ? key->view().size() : 0));
  value.append(prefix);
  if (key) value.append(key->view());
  return value;
}

std::string base_or(const std::optional<std::string>& configured, const std::string& fallback) {
  return without_trailing_slashes(configured ? *configured : fallback);
}

// A base that already ends in its API version ("v1", "v2", …) or in
// "openai" takes "/models" directly.
bool ends_in_version_segment(std::string_view base) {
  const auto last = base.substr(base.rfind('/') + 1);
  if (last == "openai") return true;
  return last.size() > 1 && last.front() == 'v' &&
         std::all_of(last.begin() + 1, last.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Fills the request of the kind; its headers have room reserved for the
// custom ones too, so a key in them is never left behind by a reallocation.
Expected<void, ai_types::AiError> own_request(std::string_view kind,
                                              const ai_types::ProviderConfig& config,
                                              const std::optional<SecretString>& key,
                                              const ListingEndpoints& endpoints,
                                              ListingRequest& request) {
  auto& headers = request.headers;
  if (kind == "openai") {
    request.url = base_or(config.base_url, endpoints.services.openai_base_url) + "/models";
    if (key && !key->empty()) headers.emplace_back("Authorization", with_key("Bearer ", key));
  } else if (kind == "anthropic") {
    // A gateway's key goes to the gateway, never to the public host.
    request.url =
        base_or(config.base_url, endpoints.services.anthropic_base_url) + "/models?limit=100";
    headers.emplace_back("x-api-key", with_key("", key));
    headers.emplace_back("anthropic-version", "2023-06-01");
    headers.emplace_back("anthropic-dangerous-direct-browser-access", "true");
  } else if (kind == "google") {
    request.url = without_trailing_slashes(endpoints.services.google_base_url) + "/v1beta/models";
    headers.emplace_back("x-goog-api-key", with_key("", key));
  } else if (kind == "openrouter") {
    request.url =
        without_trailing_slashes(endpoints.services.openrouter_base_url) + "/api/v1/models";
    headers.emplace_back("Authorization", with_key("Bearer ", key));
    headers.emplace_back("HTTP-Referer", endpoints.services.openrouter_referer);
    headers.emplace_back("X-Title", "Kelvo");
  } else if (kind == "ollama") {
    request.url = base_or(config.base_url, endpoints.services.ollama_base_url) + "/api/tags";
  } else if (kind == "custom") {
    if (!config.base_url)
      return Unexpected(ai_types::AiError::validation("Custom AI provider requires a base URL"));
    const auto base = without_trailing_slashes(*config.base_url);
    request.url = base + (ends_in_version_segment(base) ? "/models" : "/v1/models");
    if (key && !key->empty()) headers.emplace_back("Authorization", with_key("Bearer ", key));
    headers.emplace_back("anthropic-dangerous-direct-browser-access", "true");
  } else {
    return Unexpected(unknown_provider(kind));
  }
  return {};
}

bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// The HTTP client sends one line per name, so a name already present gets the
// further value appended after a comma, which HTTP reads as the same as a
// second line.
void add_header_line(platform::HttpHeaders& headers, const std::string& name,
                     const std::string& value) {
  for (auto& [present, values] : headers)
    if (same_name(present, name)) {
      std::string joined;
      joined.reserve(values.size() + 2 + value.size());
      joined.append(values).append(", ").append(value);
      wipe(values);
      values = std::move(joined);
      return;
    }
  headers.emplace_back(name, value);
}

}  // namespace

std::string without_trailing_slashes(std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base);
}

Expected<ListingRequest, ai_types::AiError> provider_model_request(
    std::string_view kind, const ai_types::ProviderConfig& config,
    const std::optional<SecretString>& key, const ListingEndpoints& endpoints) {
  constexpr std::size_t kMostOwnHeaders = 3;
  ListingRequest request;
  request.headers.reserve(kMostOwnHeaders +
                          (config.custom_headers ? config.custom_headers->size() : 0));
  KELVO_TRY(own_request(kind, config, key, endpoints, request));
  if (config.custom_headers)
    for (const auto& [name, value] : *config.custom_headers)
      add_header_line(request.headers, name, value);
  return request;
}

}  // namespace kelvo::ai
