#include "kelvo/host/scheme_http_adapter.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <thread>
#include <vector>

#include "kelvo/host/scheme_registry.h"

namespace kelvo::host {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

// Requests carry no content the handlers read; anything larger is refused by the parser.
constexpr std::uint64_t kRequestBodyLimit = 64 * 1024;

std::string_view view(boost::beast::string_view text) { return {text.data(), text.size()}; }

// "<scheme>.localhost" or "<scheme>.localhost:<port>" to <scheme>, when it is registered.
std::optional<std::string> scheme_of_host(std::string_view host, const SchemeRegistry& registry) {
  if (host.empty()) return std::nullopt;
  const auto scheme = scheme_of("http://" + std::string(host) + "/");
  if (!scheme || *scheme == "http" || !registry.has(*scheme)) return std::nullopt;
  return scheme;
}

http::response<http::string_body> to_beast(HttpResponse response, unsigned version) {
  http::response<http::string_body> out{static_cast<http::status>(response.status), version};
  for (auto& header : response.headers) out.set(header.name, std::move(header.value));
  out.body() = std::move(response.body);
  return out;
}

}  // namespace

struct SchemeHttpAdapter::Impl {
  std::shared_ptr<const SchemeRegistry> registry;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::vector<std::thread> threads;

  HttpResponse answer(const http::request<http::string_body>& request) const {
    const auto scheme = scheme_of_host(view(request[http::field::host]), *registry);
    const auto target = view(request.target());
    // Only origin-form targets ("/<rest>"): a proxy's absolute URL names no file here.
    if (!scheme || !target.starts_with('/')) return HttpResponse{404, {}, {}};
    SchemeRequest scheme_request;
    scheme_request.method = std::string(view(request.method_string()));
    scheme_request.url = "http://" + *scheme + ".localhost" + std::string(target);
    for (const auto& field : request)
      scheme_request.headers.push_back(
          {std::string(view(field.name_string())), std::string(view(field.value()))});
    scheme_request.body = request.body();
    auto response = registry->respond(scheme_request);
    return response ? std::move(*response) : HttpResponse{404, {}, {}};
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    boost::beast::flat_buffer buffer;
    try {
      while (true) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(kRequestBodyLimit);
        co_await http::async_read(socket, buffer, parser, asio::use_awaitable);
        const auto& request = parser.get();
        auto response = to_beast(answer(request), request.version());
        response.keep_alive(request.keep_alive());
        response.prepare_payload();
        if (request.method() == http::verb::head) response.body().clear();
        co_await http::async_write(socket, response, asio::use_awaitable);
        if (!response.keep_alive()) break;
      }
    } catch (const std::exception&) {
      // A closed connection, a request the parser refused or a handler that threw: the
      // connection ends, the adapter serves on.
    }
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
  }

  asio::awaitable<void> accept_loop() {
    while (true) {
      boost::system::error_code error;
      tcp::socket socket =
          co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
      if (error == asio::error::operation_aborted) co_return;
      if (error) continue;
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
};

Expected<std::unique_ptr<SchemeHttpAdapter>, HostError> SchemeHttpAdapter::start(
    std::shared_ptr<const SchemeRegistry> registry, SchemeHttpAdapterOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->registry = std::move(registry);
  boost::system::error_code error;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  impl->acceptor.open(endpoint.protocol(), error);
  if (!error) impl->acceptor.bind(endpoint, error);
  if (!error) impl->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error)
    return Unexpected(HostError::io("the scheme adapter cannot listen: " + error.message()));
  asio::co_spawn(impl->io, impl->accept_loop(), asio::detached);
  for (unsigned i = 0; i < std::max(1u, options.threads); ++i)
    impl->threads.emplace_back([io = &impl->io] { io->run(); });
  return std::unique_ptr<SchemeHttpAdapter>(new SchemeHttpAdapter(std::move(impl)));
}

SchemeHttpAdapter::SchemeHttpAdapter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SchemeHttpAdapter::~SchemeHttpAdapter() {
  impl_->io.stop();
  for (auto& thread : impl_->threads) thread.join();
}

std::uint16_t SchemeHttpAdapter::port() const { return impl_->acceptor.local_endpoint().port(); }

}  // namespace kelvo::host
