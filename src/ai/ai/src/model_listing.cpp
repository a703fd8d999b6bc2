/*
 * Lists a provider's models, either over HTTP or by asking a command-line tool, as the
 * configuration says. A caller first resolves the key, then passes it to list_models, which picks
 * the path. The HTTP path reports its failures, and for Ollama adds a round of capability lookups.
 * The command-line path falls back to a built-in list instead. File, keystore and process work
 * goes to the blocking executor, so the coroutines don't hold up their own thread. They use this
 * object's members after suspending, so it must outlive a running listing.
 */
#include "kelvo/ai/model_listing.h"

#include <chrono>

#include "agy_models.h"
#include "cli_models.h"
#include "kelvo/ai/ai.h"
#include "kelvo/ai_cli/cli_agents.h"
#include "kelvo/base/json.h"
#include "kelvo/base/json_parse.h"
#include "kelvo/base/utf8.h"
#include "kelvo/codex_client/codex_client.h"
#include "kelvo/host/await_blocking.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/platform/http_client_async.h"
#include "kelvo/platform/http_status_text.h"
#include "kelvo/platform/process.h"
#include "listed_models.h"
#include "listing_request.h"
#include "ollama_capabilities.h"

namespace kelvo::ai {

namespace {

// Covers the listing request only: the Ollama lookups have their own limit, and the command-line
// tools use cli_.time_limit.
constexpr std::chrono::seconds kListingTimeout{30};
// An error page longer than this is cut: the reason is in its beginning.
constexpr std::size_t kErrorBodyLimit = 1u << 20;

// The provider's own body becomes the message, since it usually says what went wrong; the status
// stands in only when the body is empty. The text is cut before utf8::lossy sees it, so a
// character split at the limit is handled too.
ai_types::AiError failed_listing(const platform::HttpResponse& response) {
  if (response.body.empty())
    return ai_types::AiError::other("Model discovery failed with HTTP " +
                                    platform::http_status_text(response.status));
  return ai_types::AiError::other(
      utf8::lossy(std::string_view(response.body).substr(0, kErrorBodyLimit)));
}

// The agy tool's answer is a few lines; anything past this is not a model list.
constexpr std::size_t kAgyOutputCap = std::size_t{1} << 20;

// Turns an exception on the blocking executor into an empty value. Both users ask for an optional,
// so a throw looks the same as a tool that wasn't found and leads to the built-in list.
template <class T>
T on_blocking_failure(const std::exception& /*failure*/) {
  return T{};
}

// Keeps the exception's text as an error, because a failed key lookup must reach the caller and
// not pass for a missing key.
template <class T>
Expected<T, ai_types::AiError> on_blocking_exception(const std::exception& failure) {
  return Unexpected(ai_types::AiError::other(failure.what()));
}

}  // namespace

ModelListing::ModelListing(ListingEndpoints endpoints,
                           std::shared_ptr<const AiCredentials> credentials,
                           host::TaskExecutor& blocking, host::CoroutineSpawner& coroutines,
                           CliListingTools cli)
    : endpoints_(std::move(endpoints)),
      credentials_(std::move(credentials)),
      blocking_(blocking),
      coroutines_(coroutines),
      cli_(std::move(cli)) {}

ListingAnswer<std::optional<SecretString>> ModelListing::resolve_model_listing_key(
    std::string provider_id, ai_types::ProviderConfig config) {
  // The command-line tools hold their own sign-in.
  if (ai_types::connects_through_cli(config)) co_return std::optional<SecretString>();
  // The lambda holds its own reference to the credentials and owns the id, so neither depends on
  // this coroutine while the work runs on another thread.
  auto reading = host::await_blocking(
      blocking_,
      [credentials = credentials_, provider_id = std::move(provider_id)] {
        return credentials->resolve_provider(provider_id);
      },
      on_blocking_exception<std::optional<SecretString>>);
  co_return co_await std::move(reading);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // g++ 12 false positive (GCC bug 109224)
ListingAnswer<std::vector<ai_types::ModelInfo>> ModelListing::list_models(
    std::string provider_id, ai_types::ProviderConfig config, std::optional<SecretString> key) {
  // Read into a string of its own before the configuration is moved on below.
  std::string kind(ai_types::provider_kind(config, provider_id));
  if (ai_types::connects_through_cli(config)) {
    auto listing = list_from_cli(std::move(kind), std::move(config));
    co_return co_await std::move(listing);
  }
  auto listing = list_over_http(std::move(kind), std::move(config), std::move(key));
  co_return co_await std::move(listing);
}
#pragma GCC diagnostic pop

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // g++ 12 false positive (GCC bug 109224)
ListingAnswer<std::vector<ai_types::ModelInfo>> ModelListing::list_over_http(
    std::string kind, ai_types::ProviderConfig config, std::optional<SecretString> key) {
  auto listing = provider_model_request(kind, config, key, endpoints_);
  // The headers already carry the key, so this copy is dropped before the wait on the network.
  key.reset();
  if (!listing) co_return Unexpected(std::move(listing).error());
  platform::HttpRequest request;
  request.url = std::move(listing->url);
  request.headers = std::move(listing->headers);
  request.timeout = kListingTimeout;
  request.trust_anchor_pem = endpoints_.trust_anchor_pem;
  auto sending = platform::http_send_async(std::move(request));
  auto response = co_await std::move(sending);
  if (!response) co_return Unexpected(ai_types::AiError(response.error()));
  // Anything outside 200 to 299 is a failure, redirects that reach this point included.
  if (response->status < 200 || response->status > 299)
    co_return Unexpected(failed_listing(*response));

  kelvo::Json reply;
  try {
    // A body that isn't JSON counts as a network error. Valid JSON without the expected array
    // gives an empty list instead.
    reply = kelvo::parse_json(response->body);
  } catch (const kelvo::Json::parse_error& error) {
    co_return Unexpected(ai_types::AiError::network(error.what()));
  }
  auto models = parse_provider_models(kind, reply);
  // Parse errors and the finished lists of other kinds leave here. Only Ollama's models go on, to
  // the same base the listing used: the configured one or the default.
  if (!models || kind != "ollama") co_return models;
  auto enriching = enrich_ollama_reasoning_efforts(
      coroutines_, config.base_url ? *config.base_url : endpoints_.services.ollama_base_url,
      endpoints_.trust_anchor_pem, std::move(*models));
  co_return co_await std::move(enriching);
}
#pragma GCC diagnostic pop

// A tool that is missing, fails, stays silent or answers nothing leaves the
// built-in list: the command-line mode never fails a listing.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // g++ 12 false positive (GCC bug 109224)
ListingAnswer<std::vector<ai_types::ModelInfo>> ModelListing::list_from_cli(
    std::string kind, ai_types::ProviderConfig config) {
  // Only the normalized engine picks the tool; the built-in list is still chosen by the original
  // kind.
  const std::string engine = ai_cli::normalize_engine(kind);
  if (engine == "openai") {
    auto asking = ask_codex(std::move(kind), std::move(config));
    co_return co_await std::move(asking);
  }
  if (engine == "google") {
    auto asking = ask_agy(std::move(kind), std::move(config));
    co_return co_await std::move(asking);
  }
  co_return cli_models(kind);
}
#pragma GCC diagnostic pop

ListingAnswer<std::vector<ai_types::ModelInfo>> ModelListing::ask_codex(
    std::string kind, ai_types::ProviderConfig config) {
  // Finding the executable runs on the blocking executor.
  auto finding = host::await_blocking(
      blocking_,
      [path = config.cli_binary_path] { return ai_cli::resolve_cli_binary("openai", path); },
      on_blocking_failure<std::optional<std::filesystem::path>>);
  const auto executable = co_await std::move(finding);
  // The app server needs a reactor to run under and timers for its limit. Without either, no child
  // is started.
  if (!executable || cli_.timers == nullptr || !cli_.reactor) co_return cli_models(kind);
  auto started = codex_client::CodexClient::spawn_codex_app_server(cli_.reactor, *executable);
  if (!started) co_return cli_models(kind);
  // The listing stops the app server, past the limit too, before it answers.
  auto asking =
      codex_client::CodexClient::list_models(std::move(*started), *cli_.timers, cli_.time_limit);
  auto answer = co_await std::move(asking);
  // An empty answer is treated like a failed one, so the user isn't left without models to choose
  // from.
  if (!answer || answer->empty()) co_return cli_models(kind);
  co_return std::move(*answer);
}

ListingAnswer<std::vector<ai_types::ModelInfo>> ModelListing::ask_agy(
    std::string kind, ai_types::ProviderConfig config) {
  // Search and run share one blocking task, since platform::run returns only once the child has
  // ended or hit its limit. The limit is copied in, so the task doesn't touch this object.
  auto running = host::await_blocking(
      blocking_,
      [path = config.cli_binary_path, limit = cli_.time_limit]() -> std::optional<std::string> {
        const auto executable = ai_cli::resolve_cli_binary("google", path);
        if (!executable) return std::nullopt;
        auto spec = platform::ProcessSpec::of(executable->string(), {"models"});
        // Like the codex app server, it gets the time limit, then its group is killed.
        spec.own_process_group = true;
        spec.deadline = limit;
        spec.output_cap = kAgyOutputCap;
        const auto output = platform::run(spec);
        // Output counts only from a run that ended by itself with code 0; a partial list from a
        // killed tool is thrown away.
        if (!output || output->exit_code != 0 || output->timed_out) return std::nullopt;
        return output->stdout_text;
      },
      on_blocking_failure<std::optional<std::string>>);
  const auto output = co_await std::move(running);
  if (!output) co_return cli_models(kind);
  // Output that holds no recognizable model, such as a notice, also leads to the built-in list.
  auto models = parse_agy_models(*output);
  if (models.empty()) co_return cli_models(kind);
  co_return models;
}

}  // namespace kelvo::ai
