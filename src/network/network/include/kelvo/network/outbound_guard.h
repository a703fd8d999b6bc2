#pragma once
// Which URLs a request made for an extension may ask for, and which resolved
// addresses it may then connect to. Every hop of a request passes these
// checks, its redirects included, after its host was resolved and before a
// connection is opened to exactly the addresses checked.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/web_url.h"
#include "kelvo/network_rules/lan_policy.h"

namespace kelvo::network {

using Check = kelvo::Expected<void, kelvo::AppError>;
// Request headers as the caller gave them, sent in this order.
using HeaderMap = std::map<std::string, std::string>;

// The serialised host without its trailing dots (and an IPv6 literal without brackets
// when `unbracket`).
std::string bare_host(const WebUrl& url, bool unbracket = false);
// The address of an IP-literal host, canonical; nothing for a name.
std::optional<std::string> ip_literal(const WebUrl& url);
// The explicit port, else the scheme's default.
std::uint16_t port_of(const WebUrl& url);

// A whole check of a URL given as text, names unresolved.
Check validate_url_for_ssrf(std::string_view url);
// Scheme http(s), a host, and not "localhost".
Check validate_url_for_ssrf_scheme_and_host(const WebUrl& url);
// The URL with its bare, lower-case host.
kelvo::Expected<WebUrl, kelvo::AppError> canonicalize_request_url(WebUrl url);

// The decision for one target whose host resolved to `addresses`.
Check authorize_resolved_target(std::string_view host, std::uint16_t port,
                                const std::vector<std::string>& addresses,
                                const network_rules::LanPolicy* lan_policy);

// Credentials do not follow a redirect to another origin.
void strip_sensitive_redirect_headers(const WebUrl& current, const WebUrl& next,
                                      HeaderMap& headers);

}  // namespace kelvo::network
