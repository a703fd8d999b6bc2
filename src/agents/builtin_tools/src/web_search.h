#pragma once
// "web-search": the live web through a keyed engine (Brave Search, Serply,
// Tavily), a SearXNG instance, an extension's engine or, by default,
// DuckDuckGo with its Instant Answer and Wikipedia fallbacks. Every engine's
// reply goes through one parser, and every call answers
// {"results": [{"snippet","title","url"}…], "sources": [{"title","url"}…]}.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/secret_string.h"
#include "kelvo/builtin_tools/builtin_tools.h"
#include "kelvo/storage/data_store.h"

namespace kelvo::platform {
class KeystoreState;
}

namespace kelvo::builtin_tools {

// Total time of every request the tool makes, and the wait for an extension's engine.
inline constexpr std::chrono::milliseconds kWebSearchRequestTimeout{10'000};
inline constexpr std::chrono::milliseconds kExtensionEngineWait{10'000};
inline constexpr std::size_t kMaxWebSearchResults = 20;
// The keyed engines' User-Agent names the build and where the project lives.
inline constexpr std::string_view kWebSearchAgentVersion = "0.1.2";
inline constexpr std::string_view kProjectUrl = "https://kelvo.app";

// Where each service is reached: scheme and authority, without a trailing
// "/"; the request paths are the services' own. Each has a variable of the
// install environment that overrides it (a test's loopback server).
struct WebSearchEndpoints {
  std::string brave = "https://api.search.brave.com";
  std::string serply = "https://api.serply.io";
  std::string tavily = "https://api.tavily.com";
  std::string duckduckgo_html = "https://html.duckduckgo.com";
  std::string duckduckgo_answers = "https://api.duckduckgo.com";
  std::string wikipedia = "https://en.wikipedia.org";
};
inline constexpr const char* kBraveBaseVariable = "KELVO_WEB_SEARCH_BRAVE_BASE";
inline constexpr const char* kSerplyBaseVariable = "KELVO_WEB_SEARCH_SERPLY_BASE";
inline constexpr const char* kTavilyBaseVariable = "KELVO_WEB_SEARCH_TAVILY_BASE";
inline constexpr const char* kDuckDuckGoHtmlBaseVariable = "KELVO_WEB_SEARCH_DUCKDUCKGO_HTML_BASE";
inline constexpr const char* kDuckDuckGoAnswersBaseVariable =
    "KELVO_WEB_SEARCH_DUCKDUCKGO_ANSWERS_BASE";
inline constexpr const char* kWikipediaBaseVariable = "KELVO_WEB_SEARCH_WIKIPEDIA_BASE";
// The defaults, each replaced by its variable when that is set and not empty.
WebSearchEndpoints web_search_endpoints(const std::map<std::string, std::string>& variables);

struct WebSearchOptions {
  WebSearchEndpoints endpoints;
  // Where BRAVE_API_KEY, TAVILY_API_KEY and SERPLY_API_KEY are looked up
  // (the process environment in the real program).
  std::map<std::string, std::string> variables;
  std::chrono::milliseconds request_timeout = kWebSearchRequestTimeout;
  std::chrono::milliseconds extension_wait = kExtensionEngineWait;
};

struct SearchResultEntry {
  std::string title;
  std::string url;
  std::string snippet;
};
struct GroundingSource {
  std::string title;
  std::string url;
};
// Built in step: one source per accepted hit, with the hit's title and URL.
struct SearchHits {
  std::vector<GroundingSource> sources;
  std::vector<SearchResultEntry> results;
};
// {"results": […], "sources": […]}, keys in byte order at every level.
kelvo::Json search_result_json(const SearchHits& hits);

// An engine's reply body (text): the JSON layouts of Brave, Tavily, Serply,
// SearXNG, the Instant Answer API and Wikipedia, else DuckDuckGo's HTML and
// lite result pages; at most `limit` elements or matches are looked at.
SearchHits parse_search_response(std::string_view body, std::size_t limit);
// Tags removed, seven entities decoded, white space runs made single spaces.
std::string clean_html(std::string_view text);
// An absolute http(s) URL, serialized; DuckDuckGo's redirect links unwrapped.
std::optional<std::string> clean_url(std::string_view text);

struct WebSearchArgs {
  std::string query;  // trimmed, not empty
  std::uint64_t limit = 5;
};
Expected<WebSearchArgs, AppError> parse_web_search_args(const kelvo::Json& arguments);
// An extension engine's reply as the tool's result, at most `limit` of each list.
Expected<kelvo::Json, AppError> normalize_extension_response(const kelvo::Json& reply,
                                                             std::size_t limit);

class WebSearchTool final : public BuiltinTool {
 public:
  // Stored keys read per call from `store` with the keystore's data key, on `blocking`.
  static std::shared_ptr<WebSearchTool> with_store(storage::DataStore store,
                                                   std::shared_ptr<platform::KeystoreState> keys,
                                                   host::TaskExecutor& blocking,
                                                   WebSearchOptions options);
  // No stored keys: for clients outside the app (the MCP server mode).
  static std::shared_ptr<WebSearchTool> without_credentials(WebSearchOptions options);

  ToolDescriptor descriptor() const override;
  boost::asio::awaitable<ToolOutcome> invoke(kelvo::Json arguments) override;
  boost::asio::awaitable<ToolOutcome> invoke_with_context(
      kelvo::Json arguments, agent_tools::ToolContext context) override;

  struct CredentialSource {
    storage::DataStore store;
    std::shared_ptr<platform::KeystoreState> keys;
    host::TaskExecutor* blocking;
  };
  WebSearchTool(std::optional<CredentialSource> credentials, WebSearchOptions options);

 private:
  boost::asio::awaitable<ToolOutcome> execute(
      WebSearchArgs args, std::optional<agent_tools::WebSearchConfig> config,
      std::shared_ptr<const agent_tools::ExternalToolDispatcher> dispatcher) const;
  boost::asio::awaitable<Expected<SecretString, AppError>> resolve_key(std::string engine,
                                                                       std::string variable) const;
  // The stored key of an extension's engine; any failure means none.
  boost::asio::awaitable<std::optional<SecretString>> stored_extension_key(
      std::string credential_id) const;

  std::optional<CredentialSource> credentials_;
  WebSearchOptions options_;
};

}  // namespace kelvo::builtin_tools
