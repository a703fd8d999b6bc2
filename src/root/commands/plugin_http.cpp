// The http plug-in's command: a request to a URL the call's scope admits. It is
// a coroutine on the workers, which waits on the network without holding a
// thread.
//
// Arguments (camelCase keys) -> reply:
//   plugin:http|fetch  {url, method?, headers?: {name: value}, body?: "text"}
//                      -> {status, headers: [[name, value], ...], body: [byte, ...]}

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <chrono>
#include <map>

#include "command_sets.h"
#include "kelvo/ipc/bind_coroutine.h"
#include "kelvo/platform/http_client_async.h"
#include "plugin_calls.h"

namespace kelvo::commands {

namespace {

constexpr std::chrono::seconds kPluginFetchTimeout{30};
constexpr std::size_t kPluginFetchBodyLimit = 16u << 20;

struct PluginFetchArgs {
  std::string url;
  std::optional<std::string> method;
  std::optional<std::map<std::string, std::string>> headers;
  std::optional<std::string> body;
};
KELVO_FIELDS(PluginFetchArgs, url, method, headers, body);

boost::asio::awaitable<PluginReply> plugin_http_fetch(ipc::Call& call, PluginFetchArgs args) {
  if (auto admitted = plugin_scope(call).admit_url(args.url); !admitted)
    co_return Unexpected(std::move(admitted).error());
  platform::HttpRequest request;
  request.url = args.url;
  request.method = args.method.value_or("GET");
  if (args.headers) request.headers.assign(args.headers->begin(), args.headers->end());
  request.body = args.body.value_or("");
  request.timeout = kPluginFetchTimeout;
  request.body_limit = kPluginFetchBodyLimit;
  auto pending = platform::http_send_async(std::move(request));
  auto response = co_await std::move(pending);
  if (!response) co_return Unexpected(std::move(response).error().message);
  kelvo::Json header_list = kelvo::Json::array();
  for (const auto& [name, value] : response->headers) header_list.push_back({name, value});
  // The body as bytes, like read_file: a response need not be text.
  kelvo::Json body_bytes = kelvo::Json::array();
  for (unsigned char byte : response->body) body_bytes.push_back(byte);
  co_return kelvo::Json{{"status", response->status},
                        {"headers", std::move(header_list)},
                        {"body", std::move(body_bytes)}};
}

}  // namespace

const ipc::CommandSet kHttpPluginCommands = {
    {"plugin:http|fetch", ipc::Async, ipc::bind<&plugin_http_fetch>},
};

}  // namespace kelvo::commands
