#include "web_search.h"

#include <algorithm>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "kelvo/base/ascii.h"
#include "kelvo/base/charset.h"
#include "kelvo/base/log.h"
#include "kelvo/base/utf8.h"
#include "kelvo/base/uuid.h"
#include "kelvo/base/web_url.h"
#include "kelvo/host/await_blocking.h"
#include "kelvo/platform/http_client_async.h"
#include "kelvo/platform/key_store.h"
#include "kelvo/storage/ai_credentials.h"
#include "schema.h"

namespace kelvo::builtin_tools {
namespace {

constexpr std::string_view kWebSearchLog = "web_search";
constexpr std::string_view kBrowserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/128.0.0.0 Safari/537.36";
// Result pages and replies are a few hundred kilobytes; a larger body is refused
// rather than scraped.
constexpr std::size_t kMaxSearchBody = 4u << 20;

using platform::HttpError;
using platform::HttpRequest;
using platform::HttpResponse;
using SendOutcome = Expected<HttpResponse, HttpError>;

std::string keyed_engine_agent() {
  return "kelvo/" + std::string(kWebSearchAgentVersion) + " (" + std::string(kProjectUrl) + ")";
}

std::string status_text(unsigned status) {
  return std::to_string(status) + " " + std::string(platform::reason_phrase(status));
}

bool succeeded(const HttpResponse& response) {
  return response.status >= 200 && response.status <= 299;
}

// The body read in the charset its Content-Type names, UTF-8 by default.
std::string body_text(const HttpResponse& response) {
  std::optional<std::string> charset;
  for (const auto& [name, value] : response.headers) {
    if (ascii::iequals(name, "content-type")) {
      charset = charset::of_content_type(value);
      break;
    }
  }
  return charset::decode_lossy(response.body, charset);
}

std::string with_query(std::string url, const FormPairs& pairs) {
  return url + "?" + form_urlencode(pairs);
}

const std::string* variable_of(const WebSearchOptions& options, const std::string& name) {
  const auto found = options.variables.find(name);
  return found == options.variables.end() ? nullptr : &found->second;
}

bool set_and_not_blank(const std::string* value) {
  return value && !utf8::trim_white_space(*value).empty();
}

struct KeyedEngine {
  std::string_view id;
  std::string_view variable;
  std::string_view display_name;
};
constexpr KeyedEngine kKeyedEngines[] = {
    {"brave", "BRAVE_API_KEY", "Brave Search"},
    {"tavily", "TAVILY_API_KEY", "Tavily Search"},
    {"serply", "SERPLY_API_KEY", "Serply"},
};

const KeyedEngine* keyed_engine(std::string_view engine) {
  for (const auto& keyed : kKeyedEngines)
    if (keyed.id == engine) return &keyed;
  return nullptr;
}

boost::asio::awaitable<SendOutcome> send(const WebSearchOptions& options, HttpRequest request) {
  request.timeout = options.request_timeout;
  request.body_limit = kMaxSearchBody;
  if (request.user_agent.empty()) request.user_agent = std::string(kBrowserAgent);
  auto sending = platform::http_send_async(std::move(request));
  auto outcome = co_await std::move(sending);
  co_return outcome;
}

HttpRequest serply_request(const WebSearchOptions& options, const std::string& query,
                           std::size_t limit, std::string_view key) {
  HttpRequest request;
  request.method = "GET";
  const auto num = std::to_string(std::min<std::size_t>(limit, 10));
  request.url = with_query(options.endpoints.serply + "/v1/search", {{"q", query}, {"num", num}});
  request.headers = {{"X-Api-Key", std::string(key)}};
  request.sensitive_headers = {"X-Api-Key"};
  request.user_agent = keyed_engine_agent();
  return request;
}

HttpRequest keyed_request(const WebSearchOptions& options, std::string_view engine,
                          const std::string& query, std::size_t limit, std::string_view key) {
  if (engine == "serply") return serply_request(options, query, limit, key);
  HttpRequest request;
  request.user_agent = keyed_engine_agent();
  if (engine == "brave") {
    const auto count = std::to_string(limit);
    request.url = with_query(options.endpoints.brave + "/res/v1/web/search",
                             {{"q", query}, {"count", count}});
    request.headers = {{"X-Subscription-Token", std::string(key)}};
    request.sensitive_headers = {"X-Subscription-Token"};
  } else {
    request.method = "POST";
    request.url = options.endpoints.tavily + "/search";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = kelvo::Json::object(
                       {{"api_key", std::string(key)}, {"max_results", limit}, {"query", query}})
                       .dump();
  }
  return request;
}

// Brave, Serply and Tavily: one request, no retry, no fallback.
boost::asio::awaitable<ToolOutcome> search_keyed(const WebSearchOptions& options,
                                                 std::string engine, std::string query,
                                                 std::size_t limit, std::string_view key) {
  auto sending = send(options, keyed_request(options, engine, query, limit, key));
  auto response = co_await std::move(sending);
  if (!response) co_return Unexpected(response.error().to_app_error());
  if (!succeeded(*response)) {
    std::string prefix = engine == "brave" ? "Brave" : engine == "serply" ? "Serply" : "Tavily";
    co_return Unexpected(
        AppError::other(prefix + " search returned HTTP " + status_text(response->status)));
  }
  co_return search_result_json(parse_search_response(body_text(*response), limit));
}

boost::asio::awaitable<ToolOutcome> search_searxng(const WebSearchOptions& options,
                                                   std::string query, std::size_t limit,
                                                   std::optional<std::string> base_url) {
  if (!base_url)
    co_return Unexpected(
        AppError::validation("SearXNG base URL is required. Add it in Settings > AI."));
  std::string base = *base_url;
  while (base.ends_with('/')) base.pop_back();
  HttpRequest request;
  request.url = with_query(base + "/search", {{"q", query}, {"format", "json"}});
  auto sending = send(options, std::move(request));
  auto response = co_await std::move(sending);
  if (!response) co_return Unexpected(response.error().to_app_error());
  if (!succeeded(*response))
    co_return Unexpected(
        AppError::other("SearXNG search returned HTTP " + status_text(response->status)));
  co_return search_result_json(parse_search_response(body_text(*response), limit));
}

// The HTML results page, else the Instant Answer API topped up from
// Wikipedia; without a base URL it never fails.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // g++ 12 false positive (GCC bug 109224)
boost::asio::awaitable<ToolOutcome> search_duckduckgo_resilient(
    const WebSearchOptions& options, std::string query, std::size_t limit,
    std::optional<std::string> base_url) {
  SearchHits hits;
  {
    HttpRequest request;
    request.method = "POST";
    request.url = base_url ? *base_url : options.endpoints.duckduckgo_html + "/html/";
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = form_urlencode({{"q", query}});
    auto sending = send(options, std::move(request));
    auto response = co_await std::move(sending);
    if (!response) {
      if (base_url) co_return Unexpected(response.error().to_app_error());
    } else if (!succeeded(*response)) {
      if (base_url)
        co_return Unexpected(
            AppError::other("web search provider returned HTTP " + status_text(response->status)));
    } else {
      const auto page = body_text(*response);
      const bool anomaly = page.find("anomaly-modal") != std::string::npos ||
                           page.find("anomalyDetectionBlock") != std::string::npos;
      if (!anomaly) hits = parse_search_response(page, limit);
    }
  }
  if (!hits.sources.empty()) co_return search_result_json(hits);
  {
    HttpRequest request;
    request.url = with_query(options.endpoints.duckduckgo_answers + "/",
                             {{"q", query}, {"format", "json"}, {"no_html", "1"}});
    auto sending = send(options, std::move(request));
    auto response = co_await std::move(sending);
    if (response && succeeded(*response)) hits = parse_search_response(body_text(*response), limit);
  }
  if (hits.sources.size() < limit) {
    const std::size_t remaining = limit - hits.sources.size();
    const auto srlimit = std::to_string(remaining);
    HttpRequest request;
    request.url = with_query(options.endpoints.wikipedia + "/w/api.php", {{"action", "query"},
                                                                          {"list", "search"},
                                                                          {"srsearch", query},
                                                                          {"utf8", "1"},
                                                                          {"format", "json"},
                                                                          {"srlimit", srlimit}});
    auto sending = send(options, std::move(request));
    auto response = co_await std::move(sending);
    if (response && succeeded(*response)) {
      auto more = parse_search_response(body_text(*response), remaining);
      const auto has_url = [](const auto& list, const std::string& url) {
        return std::any_of(list.begin(), list.end(),
                           [&](const auto& item) { return item.url == url; });
      };
      for (auto& source : more.sources)
        if (!has_url(hits.sources, source.url)) hits.sources.push_back(std::move(source));
      for (auto& entry : more.results)
        if (!has_url(hits.results, entry.url)) hits.results.push_back(std::move(entry));
    }
  }
  if (hits.sources.size() > limit) hits.sources.resize(limit);
  if (hits.results.size() > limit) hits.results.resize(limit);
  co_return search_result_json(hits);
}
#pragma GCC diagnostic pop

std::string lossy_message(const AppError& error) { return utf8::lossy(error.message()); }

}  // namespace

WebSearchEndpoints web_search_endpoints(const std::map<std::string, std::string>& variables) {
  WebSearchEndpoints endpoints;
  const std::pair<const char*, std::string*> overrides[] = {
      {kBraveBaseVariable, &endpoints.brave},
      {kSerplyBaseVariable, &endpoints.serply},
      {kTavilyBaseVariable, &endpoints.tavily},
      {kDuckDuckGoHtmlBaseVariable, &endpoints.duckduckgo_html},
      {kDuckDuckGoAnswersBaseVariable, &endpoints.duckduckgo_answers},
      {kWikipediaBaseVariable, &endpoints.wikipedia},
  };
  for (const auto& [name, endpoint] : overrides) {
    if (const auto found = variables.find(name); found != variables.end() && !found->second.empty())
      *endpoint = found->second;
  }
  return endpoints;
}

Expected<WebSearchArgs, AppError> parse_web_search_args(const kelvo::Json& arguments) {
  const auto* query = string_argument(arguments, "query");
  const auto trimmed = query ? utf8::trim_white_space(*query) : std::string_view();
  if (trimmed.empty())
    return Unexpected(AppError::validation("missing or empty required 'query' string argument"));
  WebSearchArgs args{std::string(trimmed), 5};
  const auto limit = arguments.find("limit");
  if (limit == arguments.end() || limit->is_null()) return args;
  if (!limit->is_number()) return Unexpected(AppError::validation("'limit' must be a number"));
  if (limit->is_number_unsigned())
    args.limit = limit->get<std::uint64_t>();
  else if (limit->is_number_integer() && limit->get<std::int64_t>() >= 0)
    args.limit = static_cast<std::uint64_t>(limit->get<std::int64_t>());
  return args;
}

Expected<kelvo::Json, AppError> normalize_extension_response(const kelvo::Json& reply,
                                                             std::size_t limit) {
  if (!reply.is_object())
    return Unexpected(AppError::validation("extension web search result must be an object"));
  const auto results = reply.find("results");
  if (results == reply.end() || !results->is_array())
    return Unexpected(AppError::validation("extension web search result missing 'results' array"));
  const auto text = [](const kelvo::Json& item, std::string_view key) {
    const auto found = item.find(key);
    return found != item.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  SearchHits hits;
  for (const auto& item : *results) {
    if (hits.results.size() >= limit) break;
    if (!item.is_object())
      return Unexpected(AppError::validation("search result entry must be an object"));
    auto url = clean_url(text(item, "url"));
    if (!url) continue;
    hits.results.push_back({std::string(utf8::trim_white_space(text(item, "title"))),
                            std::move(*url),
                            std::string(utf8::trim_white_space(text(item, "snippet")))});
  }
  if (const auto sources = reply.find("sources"); sources != reply.end() && sources->is_array()) {
    for (const auto& item : *sources) {
      if (hits.sources.size() >= limit) break;
      if (!item.is_object()) continue;
      auto url = clean_url(text(item, "url"));
      if (!url) continue;
      hits.sources.push_back(
          {std::string(utf8::trim_white_space(text(item, "title"))), std::move(*url)});
    }
  }
  if (hits.sources.empty()) {
    for (const auto& entry : hits.results) hits.sources.push_back({entry.title, entry.url});
  }
  return search_result_json(hits);
}

WebSearchTool::WebSearchTool(std::optional<CredentialSource> credentials, WebSearchOptions options)
    : credentials_(std::move(credentials)), options_(std::move(options)) {}

std::shared_ptr<WebSearchTool> WebSearchTool::with_store(
    storage::DataStore store, std::shared_ptr<platform::KeystoreState> keys,
    host::TaskExecutor& blocking, WebSearchOptions options) {
  return std::make_shared<WebSearchTool>(
      CredentialSource{std::move(store), std::move(keys), &blocking}, std::move(options));
}

std::shared_ptr<WebSearchTool> WebSearchTool::without_credentials(WebSearchOptions options) {
  return std::make_shared<WebSearchTool>(std::nullopt, std::move(options));
}

ToolDescriptor WebSearchTool::descriptor() const {
  return builtin_descriptor(
      "web-search", "Web Search",
      "Search the live internet for recent news, facts, and documentation.",
      object_schema({{"query", "string", "Search query or keywords"},
                     {"limit", "number", "Maximum number of results to return (default: 5)"}},
                    {"query"}));
}

boost::asio::awaitable<ToolOutcome> WebSearchTool::invoke(kelvo::Json arguments) {
  auto args = parse_web_search_args(arguments);
  if (!args) co_return Unexpected(std::move(args.error()));
  auto searching = execute(std::move(*args), std::nullopt, nullptr);
  auto outcome = co_await std::move(searching);
  co_return outcome;
}

boost::asio::awaitable<ToolOutcome> WebSearchTool::invoke_with_context(
    kelvo::Json arguments, agent_tools::ToolContext context) {
  auto args = parse_web_search_args(arguments);
  if (!args) co_return Unexpected(std::move(args.error()));
  auto searching =
      execute(std::move(*args), std::move(context.web_search), std::move(context.dispatcher));
  auto outcome = co_await std::move(searching);
  co_return outcome;
}

boost::asio::awaitable<ToolOutcome> WebSearchTool::execute(
    WebSearchArgs args, std::optional<agent_tools::WebSearchConfig> config,
    std::shared_ptr<const agent_tools::ExternalToolDispatcher> dispatcher) const {
  const std::size_t limit =
      static_cast<std::size_t>(std::clamp<std::uint64_t>(args.limit, 1, kMaxWebSearchResults));
  const std::string engine = config && config->engine ? *config->engine : "duckduckgo";
  std::optional<std::string> base_url;
  if (config && config->base_url && !utf8::trim_white_space(*config->base_url).empty())
    base_url = config->base_url;

  if (engine.size() > 3 && engine.starts_with("ext:") && engine.find(':', 4) != std::string::npos) {
    const auto colon = engine.find(':', 4);
    const auto extension_id = engine.substr(4, colon - 4);
    const auto engine_id = engine.substr(colon + 1);
    const auto named = "Extension web search engine '" + engine + "' ";
    if (!dispatcher) {
      log_warn(kWebSearchLog, named +
                                  "requested but no external dispatcher available; falling back "
                                  "to DuckDuckGo");
    } else {
      auto reading = stored_extension_key(engine);
      const auto key = co_await std::move(reading);  // wiped when the call ends
      agent_tools::ExternalToolRequest call{
          "ws-" + new_uuid_v4(), "websearch:" + extension_id + ":" + engine_id,
          kelvo::Json::object(
              {{"query", args.query},
               {"limit", limit},
               {"apiKey", key ? kelvo::Json(std::string(key->view())) : kelvo::Json(nullptr)},
               {"baseUrl", base_url ? kelvo::Json(*base_url) : kelvo::Json(nullptr)}})};
      using namespace boost::asio::experimental::awaitable_operators;
      auto answer = (*dispatcher)(std::move(call));
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                      options_.extension_wait);
      auto expiry = timer.async_wait(boost::asio::use_awaitable);
      auto race = std::move(answer) || std::move(expiry);
      auto first = co_await std::move(race);
      if (first.index() == 1) {
        log_warn(kWebSearchLog, named + "timed out after " +
                                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                       options_.extension_wait)
                                                       .count()) +
                                    "s; falling back to DuckDuckGo");
      } else if (auto& reply = std::get<0>(first); !reply) {
        log_warn(kWebSearchLog, named + "failed (" + lossy_message(reply.error()) +
                                    "); falling back to DuckDuckGo");
      } else if (auto normalized = normalize_extension_response(*reply, limit); normalized) {
        co_return std::move(*normalized);
      } else {
        log_warn(kWebSearchLog, named + "returned invalid response (" +
                                    lossy_message(normalized.error()) +
                                    "); falling back to DuckDuckGo");
      }
    }
    auto searching = search_duckduckgo_resilient(options_, args.query, limit, base_url);
    auto outcome = co_await std::move(searching);
    co_return outcome;
  }

  if (const auto* keyed = keyed_engine(engine)) {
    auto resolving = resolve_key(engine, std::string(keyed->variable));
    const auto key = co_await std::move(resolving);
    if (!key) co_return Unexpected(key.error());
    auto searching = search_keyed(options_, engine, args.query, limit, key->view());
    auto outcome = co_await std::move(searching);
    co_return outcome;
  }
  if (engine == "searxng") {
    auto searching = search_searxng(options_, args.query, limit, base_url);
    auto outcome = co_await std::move(searching);
    co_return outcome;
  }
  if (!config) {
    for (const auto& keyed : kKeyedEngines) {
      const auto* value = variable_of(options_, std::string(keyed.variable));
      if (!set_and_not_blank(value)) continue;
      const SecretString key(*value);
      auto searching = search_keyed(options_, std::string(keyed.id), args.query, limit, key.view());
      auto outcome = co_await std::move(searching);
      co_return outcome;
    }
  }
  auto searching = search_duckduckgo_resilient(options_, args.query, limit, base_url);
  auto outcome = co_await std::move(searching);
  co_return outcome;
}

boost::asio::awaitable<Expected<SecretString, AppError>> WebSearchTool::resolve_key(
    std::string engine, std::string variable) const {
  using KeyOutcome = Expected<SecretString, AppError>;
  const auto* value = variable_of(options_, variable);
  const auto from_environment = [&]() -> std::optional<SecretString> {
    if (!set_and_not_blank(value)) return std::nullopt;
    return SecretString(utf8::trim_white_space(*value));
  };
  if (!credentials_) {
    if (auto key = from_environment()) co_return std::move(*key);
    co_return Unexpected(AppError::validation(
        "This search engine's API key is only available to Kelvo's built-in AI chat, not to CLI "
        "providers"));
  }
  auto reading = host::await_blocking(
      *credentials_->blocking,
      [store = credentials_->store, keys = credentials_->keys,
       engine]() -> Expected<std::optional<SecretString>, AppError> {
        auto connection = store.conn();
        if (!connection) return Unexpected(connection.error().to_app_error());
        auto key = storage::ai_credentials::get(
            **connection, storage::ai_credentials::web_search_credential_id(engine),
            keys->data_key().bytes());
        if (key) return std::move(*key);
        if (key.error().variant() == storage::StorageError::Variant::Encryption)
          return Unexpected(AppError::validation(
              "Web search API key cannot be decrypted (keychain master key changed). Please "
              "re-enter your key in Settings → AI."));
        return Unexpected(key.error().to_app_error());
      });
  auto stored = co_await std::move(reading);
  if (!stored) co_return Unexpected(std::move(stored.error()));
  if (*stored) co_return std::move(**stored);
  if (auto key = from_environment()) co_return std::move(*key);
  const auto* keyed = keyed_engine(engine);
  co_return KeyOutcome(Unexpected(AppError::validation(
      std::string(keyed ? keyed->display_name : std::string_view(engine)) +
      " API key is required. Add it in Settings > AI or set " + variable + ".")));
}

boost::asio::awaitable<std::optional<SecretString>> WebSearchTool::stored_extension_key(
    std::string credential_id) const {
  if (!credentials_) co_return std::nullopt;
  auto reading = host::await_blocking(
      *credentials_->blocking,
      [store = credentials_->store, keys = credentials_->keys,
       credential_id]() -> std::optional<SecretString> {
        auto connection = store.conn();
        if (!connection) return std::nullopt;
        auto key = storage::ai_credentials::get(
            **connection, storage::ai_credentials::web_search_credential_id(credential_id),
            keys->data_key().bytes());
        if (!key || !*key) return std::nullopt;
        return std::move(**key);
      },
      [](const std::exception&) -> std::optional<SecretString> { return std::nullopt; });
  auto key = co_await std::move(reading);
  co_return key;
}

}  // namespace kelvo::builtin_tools
