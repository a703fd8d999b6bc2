#pragma once
// What the HTTP client tests share: the async client run to its end on a
// context of the test's own, and an HTTPS loopback server whose throw-away
// certificate is the request's only trust anchor.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>
#include <string>

#include "kelvo/platform/http_client.h"
#include "kelvo/platform/http_client_async.h"
#include "loopback_server.h"
#include "tls_identity.h"

namespace kelvo::platform {

using HttpResult = kelvo::Expected<HttpResponse, HttpError>;

inline HttpResult send_async(HttpRequest request) {
  boost::asio::io_context io;
  std::optional<HttpResult> out;
  boost::asio::co_spawn(io, http_send_async(std::move(request)),
                        [&](std::exception_ptr error, HttpResult result) {
                          if (error) std::rethrow_exception(error);
                          out = std::move(result);
                        });
  io.run();
  return std::move(*out);
}

// The blocking client and the async one, for cases both must pass.
struct Sender {
  const char* name;
  HttpResult (*send)(HttpRequest);
};
inline const Sender kSenders[] = {
    {"async", send_async},
    {"blocking", [](HttpRequest request) { return http_send(request); }},
};

struct TlsLoopback {
  kelvo::testing::TlsIdentity identity = kelvo::testing::make_self_signed_identity("IP:127.0.0.1");
  kelvo::testing::LoopbackServer server{{.tls = identity}};

  // Generous: a failure shows as a wrong result, not as a slow one.
  HttpRequest request(const std::string& path, std::string method = "GET") const {
    HttpRequest out;
    out.method = std::move(method);
    out.url = server.url(path);
    out.trust_anchor_pem = identity.certificate_pem;
    out.timeout = std::chrono::seconds(30);
    return out;
  }
};

inline std::string message_of(const HttpResult& result) {
  return result ? "status " + std::to_string(result->status) : result.error().message;
}

}  // namespace kelvo::platform
