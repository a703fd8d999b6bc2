#pragma once
// What a scheme handler answers, and its HTTP form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::host {
struct HttpResponse;
struct SchemeRequest;
}  // namespace kelvo::host

namespace kelvo::uri_schemes {

// The policy of every successful extension-scheme reply, whatever the application's own
// windows are given.
inline constexpr std::string_view EXTENSION_CSP =
    "default-src kelvo-extension: 'self'; script-src kelvo-extension: 'self' 'unsafe-inline'; "
    "style-src kelvo-extension: 'self' 'unsafe-inline'; font-src kelvo-extension: 'self' data:; "
    "img-src kelvo-extension: 'self' kelvo-icon: http://kelvo-icon.localhost data:;";

// An error reply has an empty body, no content type and no policy.
struct SchemeResponse {
  std::string body;
  std::optional<std::string_view> content_type;
  std::optional<std::string_view> content_security_policy;
  std::uint16_t status = 200;

  static SchemeResponse error(std::uint16_t status) { return {{}, {}, {}, status}; }
};

// Status, then "Access-Control-Allow-Origin", "Cache-Control: no-store", "Content-Type" and
// "Content-Security-Policy" when present. Only the front end's own pages may read the replies
// from another origin: the allowed origin is the request's "Origin" when it is one of
// `frontend_origins`, else the first of them (the embedded front end's).
host::HttpResponse into_http(SchemeResponse response, const host::SchemeRequest& request,
                             const std::vector<std::string>& frontend_origins);

}  // namespace kelvo::uri_schemes
