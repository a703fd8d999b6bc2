#pragma once
// Which models one configured provider offers, with the reasoning efforts of
// each, asked afresh on every call: the provider's HTTP API in the ordinary
// connection mode, built-in lists in the command-line mode. The key is read
// from the credential store and travels as SecretString, so every copy of it
// this side of the HTTP client is wiped when released.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/ai_providers/provider_endpoints.h"
#include "kelvo/ai_types/ai_error.h"
#include "kelvo/ai_types/model_info.h"
#include "kelvo/ai_types/provider_config.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/secret_string.h"

namespace kelvo::host {
class TaskExecutor;
class CoroutineSpawner;
class TimerService;
}  // namespace kelvo::host
namespace kelvo::platform {
class ProcessReactor;
}

namespace kelvo::ai {

class AiCredentials;

// The addresses asked when the configuration names none (and, for the kinds
// that ignore it, always), with the certificates trusted in place of the
// system store: the public services by default, a loopback server in tests.
struct ListingEndpoints {
  ai_providers::ProviderEndpoints services;  // the chat requests' own addresses and referer
  std::string trust_anchor_pem;              // empty: the system store
};

// What the command-line mode asks: the codex app server (for OpenAI) and the
// agy tool's "models" command (for Google), each for at most `time_limit`,
// after which its process group is killed and the built-in list answers.
struct CliListingTools {
  // Without both, the codex app server is not asked.
  std::shared_ptr<platform::ProcessReactor> reactor;
  host::TimerService* timers = nullptr;
  std::chrono::milliseconds time_limit{6000};
};

template <class T>
using ListingAnswer = boost::asio::awaitable<Expected<T, ai_types::AiError>>;

class ModelListing {
 public:
  ModelListing(ListingEndpoints endpoints, std::shared_ptr<const AiCredentials> credentials,
               host::TaskExecutor& blocking, host::CoroutineSpawner& coroutines,
               CliListingTools cli = {});

  // The provider's stored key; none in the command-line mode or when no key
  // is stored.
  ListingAnswer<std::optional<SecretString>> resolve_model_listing_key(
      std::string provider_id, ai_types::ProviderConfig config);

  // The source's models in its order, nothing sorted or merged.
  ListingAnswer<std::vector<ai_types::ModelInfo>> list_models(std::string provider_id,
                                                              ai_types::ProviderConfig config,
                                                              std::optional<SecretString> key);

 private:
  ListingAnswer<std::vector<ai_types::ModelInfo>> list_over_http(std::string kind,
                                                                 ai_types::ProviderConfig config,
                                                                 std::optional<SecretString> key);
  ListingAnswer<std::vector<ai_types::ModelInfo>> list_from_cli(std::string kind,
                                                                ai_types::ProviderConfig config);
  ListingAnswer<std::vector<ai_types::ModelInfo>> ask_codex(std::string kind,
                                                            ai_types::ProviderConfig config);
  ListingAnswer<std::vector<ai_types::ModelInfo>> ask_agy(std::string kind,
                                                          ai_types::ProviderConfig config);

  ListingEndpoints endpoints_;
  std::shared_ptr<const AiCredentials> credentials_;
  host::TaskExecutor& blocking_;
  host::CoroutineSpawner& coroutines_;
  CliListingTools cli_;
};

}  // namespace kelvo::ai
