#include "kelvo/ai/model_listing.h"

#include <chrono>

#include "cli_models.h"
#include "kelvo/ai/ai.h"
#include "kelvo/base/json.h"
#include "kelvo/base/utf8.h"
#include "kelvo/host/await_blocking.h"
#include "kelvo/platform/http_client_async.h"
#include "kelvo/platform/http_status_text.h"
#include "listed_models.h"
#include "listing_request.h"
#include "ollama_capabilities.h"

namespace kelvo::ai {

namespace {

constexpr std::chrono::seconds kListingTimeout{30};
// An error page longer than this is cut: the reason is in its beginning.
constexpr std::size_t kErrorBodyLimit = 1u << 20;

AppError failed_listing(const platform::HttpResponse& response) {
  if (response.body.empty())
    return AppError::other("Model discovery failed with HTTP " +
                           platform::http_status_text(response.status));
  return AppError::other(utf8::lossy(std::string_view(response.body).substr(0, kErrorBodyLimit)));
}

}  // namespace

ModelListing::ModelListing(ListingEndpoints endpoints,
                           std::shared_ptr<const AiCredentials> credentials,
                           host::TaskExecutor& blocking, host::CoroutineSpawner& coroutines)
    : endpoints_(std::move(endpoints)),
      credentials_(std::move(credentials)),
      blocking_(blocking),
      coroutines_(coroutines) {}

ListingAnswer<std::optional<SecretString>> ModelListing::resolve_model_listing_key(
    std::string provider_id, ProviderConfig config) {
  // The command-line tools hold their own sign-in.
  if (connects_through_cli(config)) co_return std::optional<SecretString>();
  auto reading = host::await_blocking(
      blocking_, [credentials = credentials_, provider_id = std::move(provider_id)] {
        return credentials->resolve_provider(provider_id);
      });
  co_return co_await std::move(reading);
}

ListingAnswer<std::vector<ModelInfo>> ModelListing::list_models(std::string provider_id,
                                                                ProviderConfig config,
                                                                std::optional<SecretString> key) {
  std::string kind(provider_kind(config, provider_id));
  if (connects_through_cli(config)) co_return cli_models(kind);
  auto listing = list_over_http(std::move(kind), std::move(config), std::move(key));
  co_return co_await std::move(listing);
}

ListingAnswer<std::vector<ModelInfo>> ModelListing::list_over_http(
    std::string kind, ProviderConfig config, std::optional<SecretString> key) {
  auto listing = provider_model_request(kind, config, key, endpoints_);
  key.reset();
  if (!listing) co_return Unexpected(std::move(listing).error());
  platform::HttpRequest request;
  request.url = std::move(listing->url);
  request.headers = std::move(listing->headers);
  request.timeout = kListingTimeout;
  request.trust_anchor_pem = endpoints_.trust_anchor_pem;
  auto sending = platform::http_send_async(std::move(request));
  auto response = co_await std::move(sending);
  if (!response) co_return Unexpected(response.error().to_app_error());
  if (response->status < 200 || response->status > 299)
    co_return Unexpected(failed_listing(*response));

  kelvo::Json reply;
  try {
    reply = kelvo::Json::parse(response->body);
  } catch (const kelvo::Json::parse_error& error) {
    co_return Unexpected(AppError::network(error.what()));
  }
  auto models = parse_provider_models(kind, reply);
  if (!models || kind != "ollama") co_return models;
  auto enriching = enrich_ollama_reasoning_efforts(
      coroutines_, config.base_url ? *config.base_url : endpoints_.services.ollama_base_url,
      endpoints_.trust_anchor_pem, std::move(*models));
  co_return co_await std::move(enriching);
}

}  // namespace kelvo::ai
