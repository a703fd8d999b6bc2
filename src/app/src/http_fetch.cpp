#include "http_fetch.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <optional>

namespace kelvo::app {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr std::size_t kBodyLimit = 16u << 20;

struct Target {
  bool tls = false;
  std::string host, port, path;
};

std::optional<Target> parse_target(std::string_view url) {
  Target out;
  if (url.starts_with("https://")) {
    out.tls = true;
    url.remove_prefix(8);
  } else if (url.starts_with("http://")) {
    url.remove_prefix(7);
  } else {
    return std::nullopt;
  }
  const auto slash = url.find_first_of("/?#");
  std::string_view authority = url.substr(0, slash);
  std::string_view rest = slash == std::string_view::npos ? "/" : url.substr(slash);
  rest = rest.substr(0, rest.find('#'));
  out.path = rest.empty() || rest.front() != '/' ? "/" + std::string(rest) : std::string(rest);
  // Credentials in the address would be sent nowhere; refuse rather than drop them silently.
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  if (const auto colon = authority.rfind(':');
      colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
    out.port = std::string(authority.substr(colon + 1));
    authority = authority.substr(0, colon);
  } else {
    out.port = out.tls ? "443" : "80";
  }
  out.host = std::string(authority);
  if (out.host.empty() || out.port.empty()) return std::nullopt;
  return out;
}

// A line break in a header would let the page write headers, or a second request, of its own.
bool header_safe(std::string_view text) { return text.find_first_of("\r\n") == std::string_view::npos; }

template <class Stream>
asio::awaitable<FetchResponse> exchange(Stream& stream, const Target& target, const FetchRequest& fetch) {
  http::request<http::string_body> request{http::string_to_verb(fetch.method), target.path, 11};
  request.set(http::field::host, target.host);
  for (const auto& [name, value] : fetch.headers) request.set(name, value);
  if (!fetch.body.empty() || request.method() != http::verb::get) {
    request.body() = fetch.body;
    request.prepare_payload();
  }
  co_await http::async_write(stream, request, asio::use_awaitable);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(kBodyLimit);
  co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
  FetchResponse response;
  response.status = parser.get().result_int();
  for (const auto& field : parser.get()) response.headers.emplace_back(field.name_string(), field.value());
  response.body = std::move(parser.get().body());
  co_return response;
}

asio::awaitable<FetchResponse> send(Target target, FetchRequest fetch, std::chrono::steady_clock::time_point deadline) {
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  const auto endpoints = co_await resolver.async_resolve(target.host, target.port, asio::use_awaitable);
  if (!target.tls) {
    beast::tcp_stream stream(executor);
    stream.expires_at(deadline);
    co_await stream.async_connect(endpoints, asio::use_awaitable);
    co_return co_await exchange(stream, target, fetch);
  }
  asio::ssl::context tls(asio::ssl::context::tls_client);
  tls.set_default_verify_paths();
  tls.set_verify_mode(asio::ssl::verify_peer);
  beast::ssl_stream<beast::tcp_stream> stream(executor, tls);
  stream.set_verify_callback(asio::ssl::host_name_verification(target.host));
  if (!SSL_set_tlsext_host_name(stream.native_handle(), target.host.c_str()))
    throw beast::system_error(beast::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
  beast::get_lowest_layer(stream).expires_at(deadline);
  co_await beast::get_lowest_layer(stream).async_connect(endpoints, asio::use_awaitable);
  co_await stream.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
  co_return co_await exchange(stream, target, fetch);
}

}  // namespace

kelvo::Expected<FetchResponse, std::string> http_fetch(const FetchRequest& request, std::chrono::milliseconds timeout) {
  const auto target = parse_target(request.url);
  if (!target) return kelvo::Unexpected("unsupported URL: " + request.url);
  if (http::string_to_verb(request.method) == http::verb::unknown)
    return kelvo::Unexpected("unsupported method: " + request.method);
  for (const auto& [name, value] : request.headers)
    if (name.empty() || !header_safe(name) || !header_safe(value))
      return kelvo::Unexpected("invalid header: " + name);

  asio::io_context io;
  std::optional<kelvo::Expected<FetchResponse, std::string>> result;
  asio::co_spawn(io, send(*target, request, std::chrono::steady_clock::now() + timeout),
                 [&](std::exception_ptr error, FetchResponse response) {
                   if (!error) {
                     result = std::move(response);
                     return;
                   }
                   try {
                     std::rethrow_exception(error);
                   } catch (const std::exception& e) {
                     result = kelvo::Unexpected(std::string(e.what()));
                   }
                 });
  io.run();
  if (!result) return kelvo::Unexpected(std::string("request did not complete"));
  return std::move(*result);
}

}  // namespace kelvo::app
