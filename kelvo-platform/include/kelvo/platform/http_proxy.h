#pragma once
// The proxies the user set for this session, as command-line tools read them:
// "http_proxy" for plain requests ("HTTP_PROXY" is left alone: a web server
// may set it from a request header), "https_proxy" or "HTTPS_PROXY" for TLS
// ones, and "no_proxy" or "NO_PROXY" naming hosts reached directly. Only
// plain HTTP proxies are spoken; a TLS request goes through a CONNECT tunnel.

#include <optional>
#include <string>
#include <string_view>

#include "kelvo/base/expected.h"

namespace kelvo::platform {

struct HttpProxy {
  std::string host;  // no brackets
  std::string port;
  bool operator==(const HttpProxy&) const = default;
};

struct ProxySettings {
  std::string http;      // the proxy of plain requests; "" none
  std::string https;     // of TLS requests
  std::string no_proxy;  // comma-separated hosts, domains (".example.com" or "example.com") or "*"
};

ProxySettings proxy_settings_from_environment();

// The proxy a request to `host` over `scheme` ("http" or "https") goes
// through; nothing when none is set for the scheme or `no_proxy` names the
// host; an error naming a proxy address this client cannot use (another
// scheme than http, credentials in it, no host or a bad port).
kelvo::Expected<std::optional<HttpProxy>, std::string> proxy_for(const ProxySettings& settings,
                                                                 std::string_view scheme,
                                                                 std::string_view host);

}  // namespace kelvo::platform
