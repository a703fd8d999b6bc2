#include "listing_request.h"

#include <algorithm>
#include <cctype>

#include "listed_models.h"

namespace kelvo::ai {

namespace {

constexpr std::string_view kWebSite = "https://kelvo.org";

std::string key_text(const std::optional<SecretString>& key) {
  return key ? std::string(key->view()) : std::string();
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

Expected<ListingRequest, AppError> own_request(std::string_view kind, const ProviderConfig& config,
                                               const std::optional<SecretString>& key,
                                               const ListingEndpoints& endpoints) {
  if (kind == "openai")
    return ListingRequest{base_or(config.base_url, endpoints.openai_base) + "/models",
                          authorization_header(key)};
  if (kind == "anthropic")
    // A gateway's key goes to the gateway, never to the public host.
    return ListingRequest{base_or(config.base_url, endpoints.anthropic_base) + "/models?limit=100",
                          {{"x-api-key", key_text(key)},
                           {"anthropic-version", "2023-06-01"},
                           {"anthropic-dangerous-direct-browser-access", "true"}}};
  if (kind == "google")
    return ListingRequest{without_trailing_slashes(endpoints.google_host) + "/v1beta/models",
                          {{"x-goog-api-key", key_text(key)}}};
  if (kind == "openrouter")
    return ListingRequest{without_trailing_slashes(endpoints.openrouter_host) + "/api/v1/models",
                          {{"Authorization", "Bearer " + key_text(key)},
                           {"HTTP-Referer", std::string(kWebSite)},
                           {"X-Title", "Kelvo"}}};
  if (kind == "ollama")
    return ListingRequest{base_or(config.base_url, endpoints.ollama_base) + "/api/tags", {}};
  if (kind == "custom") {
    if (!config.base_url)
      return Unexpected(AppError::validation("Custom AI provider requires a base URL"));
    const auto base = without_trailing_slashes(*config.base_url);
    auto headers = authorization_header(key);
    headers.emplace_back("anthropic-dangerous-direct-browser-access", "true");
    return ListingRequest{base + (ends_in_version_segment(base) ? "/models" : "/v1/models"),
                          std::move(headers)};
  }
  return Unexpected(unknown_provider(kind));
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
      values += ", " + value;
      return;
    }
  headers.emplace_back(name, value);
}

}  // namespace

std::string without_trailing_slashes(std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base);
}

platform::HttpHeaders authorization_header(const std::optional<SecretString>& key) {
  if (!key || key->empty()) return {};
  return {{"Authorization", "Bearer " + std::string(key->view())}};
}

Expected<ListingRequest, AppError> provider_model_request(std::string_view kind,
                                                          const ProviderConfig& config,
                                                          const std::optional<SecretString>& key,
                                                          const ListingEndpoints& endpoints) {
  KELVO_TRY(auto request, own_request(kind, config, key, endpoints));
  if (config.custom_headers)
    for (const auto& [name, value] : *config.custom_headers)
      add_header_line(request.headers, name, value);
  return request;
}

}  // namespace kelvo::ai
