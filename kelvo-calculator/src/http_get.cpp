/*
 * Performs one blocking GET by running a coroutine on a private io_context until it ends. The
 * address is split first, then the coroutine resolves the host, connects and, for https, shakes
 * hands, before a template common to both stream types sends the request and reads the reply.
 * Inside the coroutines errors travel as exceptions; the completion handler turns them into the
 * error string of the returned Expected, so callers check a value and need not catch network
 * failures.
 */
#include "http_get.h"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/version.hpp>
#include <optional>

namespace kelvo::calculator {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr std::size_t kBodyLimit = 8u << 20;

struct Url {
  bool tls = false;
  std::string host, port, target;
};

std::optional<Url> parse_url(std::string_view url) {
  Url out;
  if (url.substr(0, 8) == "https://") {
    out.tls = true;
    url.remove_prefix(8);
  } else if (url.substr(0, 7) == "http://") {
    url.remove_prefix(7);
  } else {
    return std::nullopt;
  }
  const auto slash = url.find_first_of("/?");
  std::string_view authority = url.substr(0, slash);
  out.target = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  if (out.target[0] == '?') out.target.insert(0, "/");
  // User information is refused instead of ending up in the host name.
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  if (const auto colon = authority.rfind(':'); colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
    out.port = std::string(authority.substr(colon + 1));
    authority = authority.substr(0, colon);
  } else {
    out.port = out.tls ? "443" : "80";
  }
  out.host = std::string(authority);
  if (out.host.empty() || out.port.empty()) return std::nullopt;
  return out;
}

using Result = kelvo::Expected<HttpResponse, std::string>;

// The references stay valid because get waits in co_await, with the url and the agent string in
// its own frame, until this finishes.
template <class Stream>
asio::awaitable<HttpResponse> exchange(Stream& stream, const Url& url, std::string_view user_agent) {
  http::request<http::empty_body> request{http::verb::get, url.target, 11};
  request.set(http::field::host, url.host);
  request.set(http::field::user_agent, std::string(user_agent));
  request.set(http::field::accept, "application/json");
  co_await http::async_write(stream, request, asio::use_awaitable);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // The limit has to be set before reading; a longer body then ends the read with an error instead
  // of filling memory.
  parser.body_limit(kBodyLimit);
  co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
  co_return HttpResponse{parser.get().result_int(), std::move(parser.get().body())};
}

// Url and user agent are taken by value: the coroutine body runs later, inside io.run(), and its
// frame must own them.
asio::awaitable<HttpResponse> get(Url url, std::string user_agent, std::chrono::steady_clock::time_point deadline) {
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  const auto endpoints = co_await resolver.async_resolve(url.host, url.port, asio::use_awaitable);
  if (!url.tls) {
    beast::tcp_stream stream(executor);
    // An absolute deadline is shared by connecting, writing and reading; it does not start afresh
    // for each step.
    stream.expires_at(deadline);
    co_await stream.async_connect(endpoints, asio::use_awaitable);
    co_return co_await exchange(stream, url, user_agent);
  }
  asio::ssl::context tls(asio::ssl::context::tls_client);
  tls.set_default_verify_paths();
  tls.set_verify_mode(asio::ssl::verify_peer);
  beast::ssl_stream<beast::tcp_stream> stream(executor, tls);
  stream.set_verify_callback(asio::ssl::host_name_verification(url.host));
  // Sends the host name in the handshake, so a server with several sites can pick the matching
  // certificate. It must be set before async_handshake; zero means failure.
  if (!SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str())) {
    throw beast::system_error(beast::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
  }
  beast::get_lowest_layer(stream).expires_at(deadline);
  co_await beast::get_lowest_layer(stream).async_connect(endpoints, asio::use_awaitable);
  co_await stream.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
  co_return co_await exchange(stream, url, user_agent);
}

}  // namespace

Result http_get(std::string_view address, std::string_view user_agent, std::chrono::milliseconds timeout) {
  const auto url = parse_url(address);
  if (!url) return kelvo::Unexpected(std::string("unsupported address"));
  asio::io_context io;
  std::optional<Result> result;
  asio::co_spawn(io, get(*url, std::string(user_agent), std::chrono::steady_clock::now() + timeout),
                 [&](std::exception_ptr error, HttpResponse response) {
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

}  // namespace kelvo::calculator
