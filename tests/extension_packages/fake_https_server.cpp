#include "fake_https_server.h"

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <cstdlib>
#include <sstream>

#include "temp_directory.h"

namespace kelvo::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct FakeHttpsServer::Listener {
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
};

void run_or_fail(const std::string& command) {
  const int status = std::system(command.c_str());
  ASSERT_EQ(status, 0) << command;
}

namespace {

template <class Stream>
void write_raw(Stream& stream, const std::string& bytes) {
  beast::error_code ignored;
  asio::write(stream, asio::buffer(bytes), ignored);
}

}  // namespace

FakeHttpsServer::FakeHttpsServer(const std::filesystem::path& work_dir)
    : certificate_file_(work_dir / "server-cert.pem"), key_file_(work_dir / "server-key.pem") {
  run_or_fail(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
      " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
      key_file_.string() + " -out " + certificate_file_.string() + " 2>/dev/null");
  certificate_pem_ = read_file(certificate_file_);
  listener_ = std::make_unique<Listener>();
  listener_->tls.use_certificate_chain_file(certificate_file_.string());
  listener_->tls.use_private_key_file(key_file_.string(), asio::ssl::context::pem);
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  listener_->acceptor.open(endpoint.protocol());
  listener_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  listener_->acceptor.bind(endpoint);
  listener_->acceptor.listen();
  port_ = listener_->acceptor.local_endpoint().port();
  thread_ = std::thread([this] { serve(); });
}

FakeHttpsServer::~FakeHttpsServer() {
  stopping_ = true;
  stopping_cv_.notify_all();
  // Wakes the blocking accept.
  beast::error_code ignored;
  tcp::socket poke(listener_->io);
  poke.connect(listener_->acceptor.local_endpoint(), ignored);
  thread_.join();
}

std::string FakeHttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void FakeHttpsServer::route(const std::string& path, unsigned status, std::string body, Style style,
                            std::string location) {
  std::lock_guard lock(mutex_);
  routes_[path] = Route{status, std::move(body), style, std::move(location)};
}

std::vector<RecordedRequest> FakeHttpsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeHttpsServer::serve() {
  while (!stopping_) {
    beast::error_code error;
    tcp::socket socket(listener_->io);
    listener_->acceptor.accept(socket, error);
    if (error || stopping_) continue;
    beast::ssl_stream<tcp::socket> stream(std::move(socket), listener_->tls);
    stream.handshake(asio::ssl::stream_base::server, error);
    if (error) continue;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::read(stream, buffer, request, error);
    if (error) continue;
    Route route{404, "not found", Style::Whole, ""};
    {
      std::lock_guard lock(mutex_);
      const std::string target(request.target());
      requests_.push_back({std::string(request.method_string()), target,
                           std::string(request[http::field::content_type]), request.body()});
      if (auto it = routes_.find(target); it != routes_.end()) route = it->second;
    }
    std::string head = "HTTP/1.1 " + std::to_string(route.status) + " X\r\n";
    if (!route.location.empty()) head += "Location: " + route.location + "\r\n";
    head += "Connection: close\r\n";
    switch (route.style) {
      case Style::Whole:
        write_raw(stream, head + "Content-Length: " + std::to_string(route.body.size()) +
                              "\r\n\r\n" + route.body);
        break;
      case Style::Chunked: {
        write_raw(stream, head + "Transfer-Encoding: chunked\r\n\r\n");
        for (std::size_t at = 0; at < route.body.size(); at += 1000) {
          const auto piece = route.body.substr(at, 1000);
          std::ostringstream size;
          size << std::hex << piece.size();
          write_raw(stream, size.str() + "\r\n" + piece + "\r\n");
        }
        write_raw(stream, "0\r\n\r\n");
        break;
      }
      case Style::Truncated:
        write_raw(stream, head + "Content-Length: " + std::to_string(route.body.size()) +
                              "\r\n\r\n" + route.body.substr(0, route.body.size() / 2));
        break;
      case Style::Stall: {
        write_raw(stream, head + "Content-Length: " + std::to_string(route.body.size()) +
                              "\r\n\r\n" + route.body.substr(0, 4));
        std::unique_lock lock(mutex_);
        stopping_cv_.wait_for(lock, std::chrono::seconds(10), [this] { return stopping_.load(); });
        break;
      }
    }
    stream.shutdown(error);
  }
}

}  // namespace kelvo::testing
