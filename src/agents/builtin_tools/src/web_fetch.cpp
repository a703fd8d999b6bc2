#include "web_fetch.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "kelvo/base/ascii.h"
#include "kelvo/base/log.h"
#include "kelvo/base/secret_string.h"
#include "kelvo/base/uuid.h"
#include "kelvo/host/await_blocking.h"
#include "kelvo/network/scoped_fetch.h"
#include "kelvo/platform/key_store.h"
#include "kelvo/storage/ai_credentials.h"
#include "kelvo/storage/data_store.h"
#include "schema.h"
#include "text_cut.h"

namespace kelvo::builtin_tools {
namespace {

constexpr std::string_view kLogSource = "web_fetch";
// Ends a body that went on past the cap, so the model knows it saw only the beginning.
constexpr std::string_view kBodyCutMarker = "[body cut at 1 MiB]\n";

// "ext:<extension>:<reader>" names an extension's reader; anything else the plain fetch.
std::optional<std::pair<std::string, std::string>> extension_reader(const std::string& reader) {
  if (reader.size() < 4 || !reader.starts_with("ext:")) return std::nullopt;
  const auto rest = std::string_view(reader).substr(4);
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(rest.substr(0, colon)), std::string(rest.substr(colon + 1))};
}

// Taken over: the reader's content becomes the body uncopied.
kelvo::Json reader_result(kelvo::Json reply) {
  std::uint64_t status = 200;
  kelvo::Json* content = nullptr;
  const kelvo::Json* title = nullptr;
  const kelvo::Json* url = nullptr;
  if (reply.is_object()) {
    if (const auto s = reply.find("status"); s != reply.end() && s->is_number_unsigned())
      status = s->get<std::uint64_t>() & 0xFFFF;
    else if (s != reply.end() && s->is_number_integer() && s->get<std::int64_t>() >= 0)
      status = static_cast<std::uint64_t>(s->get<std::int64_t>()) & 0xFFFF;
    if (const auto c = reply.find("content"); c != reply.end() && c->is_string()) content = &*c;
    if (const auto t = reply.find("title"); t != reply.end() && t->is_string()) title = &*t;
    if (const auto u = reply.find("url"); u != reply.end() && u->is_string()) url = &*u;
  }
  const bool ok = status >= 200 && status <= 299;
  // Member by member into room made first: growing or an initializer list would copy the body.
  auto result = kelvo::Json::object();
  result.get_ref<kelvo::Json::object_t&>().reserve(7);
  result["body"] = content ? std::move(*content) : kelvo::Json("");
  result["headers"] = kelvo::Json::object();
  result["ok"] = ok;
  result["status"] = status;
  result["statusText"] = ok ? "OK" : "Error";
  if (title) result["title"] = *title;
  if (url) result["url"] = *url;
  return result;
}

class WebFetchTool final : public BuiltinTool {
 public:
  explicit WebFetchTool(WebFetchDeps deps) : deps_(std::move(deps)) {}

  ToolDescriptor descriptor() const override {
    return builtin_descriptor("web-fetch", "Fetch URL",
                              "Perform an HTTP request and return the response.",
                              object_schema({{"url", "string", "Absolute http(s) URL."},
                                             {"method", "string", "HTTP method (default GET)."},
                                             {"headers", "object", "String-string headers."},
                                             {"body", "string", "Request body."},
                                             {"timeoutMs", "number", "Timeout in milliseconds."}},
                                            {"url"}));
  }

  boost::asio::awaitable<ToolOutcome> invoke(kelvo::Json arguments) override {
    auto request = parse_fetch_args(arguments);
    if (!request) co_return Unexpected(std::move(request.error()));
    auto fetched = native(std::move(*request));
    auto outcome = co_await std::move(fetched);
    co_return outcome;
  }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // g++ 12 false positive (GCC bug 109224)
  boost::asio::awaitable<ToolOutcome> invoke_with_context(
      kelvo::Json arguments, agent_tools::ToolContext context) override {
    auto request = parse_fetch_args(arguments);
    if (!request) co_return Unexpected(std::move(request.error()));
    const bool plain_read =
        (!request->method || ascii::iequals(*request->method, "GET")) && !request->body;
    const auto reader_value = context.web_reader ? context.web_reader->reader : std::nullopt;
    const auto reader = plain_read && reader_value ? extension_reader(*reader_value) : std::nullopt;
    if (!reader) {
      auto fetched = native(std::move(*request));
      auto outcome = co_await std::move(fetched);
      co_return outcome;
    }
    if (!context.dispatcher) {
      log_warn(kLogSource, "No external dispatcher available for extension web reader '" +
                               *reader_value + "'; falling back to native HTTP fetch");
      auto fetched = native(std::move(*request));
      auto outcome = co_await std::move(fetched);
      co_return outcome;
    }
    auto key_read = stored_key(*reader_value);
    const auto key = co_await std::move(key_read);  // wiped when the call ends, on every path
    agent_tools::ExternalToolRequest call{
        "wr-" + new_uuid_v4(), "webreader:" + reader->first + ":" + reader->second,
        kelvo::Json::object(
            {{"url", request->url},
             {"apiKey", key ? kelvo::Json(std::string(key->view())) : kelvo::Json(nullptr)},
             {"baseUrl", context.web_reader->base_url ? kelvo::Json(*context.web_reader->base_url)
                                                      : kelvo::Json(nullptr)}})};
    using namespace boost::asio::experimental::awaitable_operators;
    auto answer = (*context.dispatcher)(std::move(call));
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deps_.reader_wait);
    auto expiry = timer.async_wait(boost::asio::use_awaitable);
    auto race = std::move(answer) || std::move(expiry);
    auto first = co_await std::move(race);
    if (first.index() == 0) {
      auto& reply = std::get<0>(first);
      if (reply) co_return reader_result(std::move(*reply));
      log_warn(kLogSource, "Extension web reader '" + *reader_value + "' failed (" +
                               reply.error().message() + "); falling back to native HTTP fetch");
    } else {
      log_warn(
          kLogSource,
          "Extension web reader '" + *reader_value + "' timed out after " +
              std::to_string(
                  std::chrono::duration_cast<std::chrono::seconds>(deps_.reader_wait).count()) +
              "s; falling back to native HTTP fetch");
    }
    auto fetched = native(std::move(*request));
    auto outcome = co_await std::move(fetched);
    co_return outcome;
  }
#pragma GCC diagnostic pop

 private:
  boost::asio::awaitable<ToolOutcome> native(network::FetchRequest request) {
    auto services = deps_.services ? deps_.services() : nullptr;
    if (!services) co_return Unexpected(AppError::network("the network services are not running"));
    auto fetched = network::fetch(std::move(services), std::move(request), kWebFetchBodyCap);
    auto response = co_await std::move(fetched);
    if (!response) co_return Unexpected(std::move(response).error());
    if (!response->body_cut) co_return network::fetch_reply(std::move(*response), true);
    cut_at_character(response->body, kWebFetchBodyCap);
    auto reply = network::fetch_reply(std::move(*response), true);
    auto& body = reply["body"].get_ref<std::string&>();
    if (!body.empty() && body.back() != '\n') body += '\n';
    body += kBodyCutMarker;
    co_return reply;
  }

  // The reader's stored key; any failure means none.
  boost::asio::awaitable<std::optional<SecretString>> stored_key(std::string reader) {
    if (!deps_.store || !deps_.keys || !deps_.blocking) co_return std::nullopt;
    auto job = host::await_blocking(
        *deps_.blocking,
        [store = *deps_.store, keys = deps_.keys, reader]() -> std::optional<SecretString> {
          auto connection = store.conn();
          if (!connection) return std::nullopt;
          auto key = storage::ai_credentials::get(**connection, "web_reader:" + reader,
                                                  keys->data_key().bytes());
          if (!key) return std::nullopt;
          return std::move(*key);
        },
        [](const std::exception&) -> std::optional<SecretString> { return std::nullopt; });
    auto key = co_await std::move(job);
    co_return key;
  }

  WebFetchDeps deps_;
};

}  // namespace

Expected<network::FetchRequest, AppError> parse_fetch_args(const kelvo::Json& arguments) {
  const auto* url = string_argument(arguments, "url");
  if (!url) return Unexpected(missing_string_argument("url"));
  network::FetchRequest request;
  request.url = *url;
  const auto member = [&](std::string_view key) -> const kelvo::Json* {
    const auto found = arguments.find(key);
    return found == arguments.end() || found->is_null() ? nullptr : &*found;
  };
  if (const auto* method = member("method")) {
    if (!method->is_string()) return Unexpected(AppError::validation("'method' must be a string"));
    request.method = method->get<std::string>();
  }
  if (const auto* headers = member("headers")) {
    if (!headers->is_object())
      return Unexpected(AppError::validation("'headers' must be an object"));
    network::HeaderMap map;
    for (const auto& [name, value] : headers->items()) map.emplace(name, "");
    for (auto& [name, value] : map) {
      const auto& given = (*headers)[name];
      if (!given.is_string())
        return Unexpected(AppError::validation("header '" + name + "' must have a string value"));
      value = given.get<std::string>();
    }
    request.headers = std::move(map);
  }
  if (const auto* body = member("body")) {
    if (!body->is_string()) return Unexpected(AppError::validation("'body' must be a string"));
    request.body = body->get<std::string>();
  }
  if (const auto* timeout = member("timeoutMs")) {
    if (!timeout->is_number())
      return Unexpected(AppError::validation("'timeoutMs' must be a number"));
    if (timeout->is_number_unsigned())
      request.timeout_ms = timeout->get<std::uint64_t>();
    else if (timeout->is_number_integer() && timeout->get<std::int64_t>() >= 0)
      request.timeout_ms = static_cast<std::uint64_t>(timeout->get<std::int64_t>());
  }
  return request;
}

std::shared_ptr<BuiltinTool> make_web_fetch_tool(WebFetchDeps deps) {
  return std::make_shared<WebFetchTool>(std::move(deps));
}

}  // namespace kelvo::builtin_tools
