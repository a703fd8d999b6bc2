// Serves the embedded front end over HTTP on 127.0.0.1, with the policy header each page gets,
// so a real browser can load it. Prints "listening <port>" once ready and serves until its
// standard input closes.
//
//   kelvo-app-config-asset-server [--development]

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>
#include <utility>

#include "kelvo/app_config/app_context.h"

namespace http = boost::beast::http;
using boost::asio::ip::tcp;

namespace {

void serve_connection(tcp::socket socket, const kelvo::app_config::AppContext& context) {
  boost::beast::error_code ec;
  boost::beast::flat_buffer buffer;
  while (true) {
    http::request<http::empty_body> request;
    http::read(socket, buffer, request, ec);
    if (ec) return;
    const auto page = context.serve(std::string(request.target()));
    http::response<http::string_body> response{http::status::ok, request.version()};
    response.set(http::field::content_type, page.content_type);
    response.set(http::field::cache_control, "no-store");
    if (page.content_security_policy) {
      response.set("Content-Security-Policy", *page.content_security_policy);
    }
    response.keep_alive(request.keep_alive());
    response.body() = request.method() == http::verb::head ? std::string() : page.body;
    response.prepare_payload();
    http::write(socket, response, ec);
    if (ec || !response.keep_alive()) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kelvo::app_config;
  const bool development = argc > 1 && std::strcmp(argv[1], "--development") == 0;
  static const auto context = build_context(
      ContextOptions{development ? BuildMode::Development : BuildMode::Release, {}, {}});
  if (!context) {
    std::cerr << context.error() << '\n';
    return 1;
  }
  boost::asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  std::cout << "listening " << acceptor.local_endpoint().port() << std::endl;

  std::thread([&acceptor] {
    while (true) {
      boost::beast::error_code ec;
      tcp::socket socket = acceptor.accept(ec);
      if (ec) return;
      std::thread(serve_connection, std::move(socket), std::cref(*context)).detach();
    }
  }).detach();

  // The browser check owns this process through its standard input.
  for (std::string line; std::getline(std::cin, line);) {
  }
  std::_Exit(0);
}
