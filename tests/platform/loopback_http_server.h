#pragma once
// A one-connection-at-a-time HTTP server on loopback, plain or TLS, for the
// HTTP client tests: reads each whole request, keeps it, and writes back the
// raw bytes it was given, or nothing at all.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tls_identity.h"

namespace kelvo::platform::testing {

class LoopbackHttpServer {
 public:
  // `family`: AF_INET listens on 127.0.0.1, AF_INET6 on ::1.
  explicit LoopbackHttpServer(int family, std::optional<TlsIdentity> tls = std::nullopt);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  // False when the address could not be bound (a host without IPv6 loopback).
  bool listening() const { return listener_ >= 0; }
  int port() const { return port_; }
  // The whole response, status line and headers included; std::nullopt: keep the connection open,
  // silent.
  void answer(std::optional<std::string> raw_response);
  std::string last_request() const;
  int requests() const;

 private:
  void serve();

  int listener_ = -1;
  int port_ = 0;
  std::shared_ptr<void> tls_context_;  // SSL_CTX, kept opaque so the tests need no OpenSSL headers
  std::atomic<bool> stopping_{false};
  std::atomic<int> active_fd_{-1};
  mutable std::mutex mutex_;
  std::optional<std::string> answer_ =
      std::string("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  std::string last_request_;
  int requests_ = 0;
  std::vector<std::shared_ptr<void>> silent_;  // connections left open on purpose
  std::thread thread_;
};

std::string http_response(int status, const std::string& body,
                          const std::string& extra_headers = "");

}  // namespace kelvo::platform::testing
