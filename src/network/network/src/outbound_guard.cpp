/*
 * Decides whether an outbound request may go to a URL and to the addresses its host resolves to.
 * The text checks look at the scheme, the host name and, in the fuller one, a literal address.
 * Once the name is resolved, authorize_resolved_target judges the addresses, and a LAN policy can
 * admit private ones. When a redirect leaves the origin, credentials are dropped from the headers.
 * The functions share no state and report a refusal as an error.
 */
#include "kelvo/network/outbound_guard.h"

#include <algorithm>

#include "kelvo/base/ascii.h"
#include "kelvo/platform/address_guard.h"

namespace kelvo::network {

namespace {

kelvo::Unexpected<kelvo::AppError> other(std::string message) {
  return kelvo::Unexpected(kelvo::AppError::other(std::move(message)));
}

}  // namespace

// Trailing dots go because "localhost." and "localhost" name the same host, and a comparison by
// text would miss the dotted one.
std::string bare_host(const WebUrl& url, bool unbracket) {
  std::string_view host = url.host;
  while (host.ends_with('.')) host.remove_suffix(1);
  if (unbracket && host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return std::string(host);
}

std::optional<std::string> ip_literal(const WebUrl& url) {
  // The URL parser writes every IPv4 notation in dotted decimal and IPv6 in
  // brackets, so the serialised host tells a literal from a name.
  const std::string host = bare_host(url, true);
  if (url.host.starts_with('[')) return host;
  const bool dotted = std::count(host.begin(), host.end(), '.') == 3 &&
                      host.find_first_not_of("0123456789.") == std::string::npos;
  if (dotted && host.find("..") == std::string::npos && !host.starts_with('.')) return host;
  return std::nullopt;
}

std::uint16_t port_of(const WebUrl& url) {
  if (url.port) return *url.port;
  return url.default_port();
}

Check validate_url_for_ssrf_scheme_and_host(const WebUrl& url) {
  if (!url.is_web())
    return other("URL scheme '" + url.scheme +
                 "' is not allowed. Only http and https are permitted.");
  if (url.host.empty()) return other("URL has no host");
  if (ascii::lower(bare_host(url)) == "localhost")
    return other("Requests to localhost are not allowed");
  return {};
}

Check validate_url_for_ssrf(std::string_view text) {
  const auto url = parse_web_url(text);
  if (!url) return other("Invalid URL: " + std::string(text));
  if (auto checked = validate_url_for_ssrf_scheme_and_host(*url); !checked) return checked;
  // Only a literal is judged here; a name passes, and its addresses are left to
  // authorize_resolved_target.
  if (const auto literal = ip_literal(*url); literal && platform::is_restricted_ip(*literal))
    return other("Requests to private or loopback address '" + *literal + "' are not allowed");
  return {};
}

kelvo::Expected<WebUrl, kelvo::AppError> canonicalize_request_url(WebUrl url) {
  // Only web URLs have their parts parsed; the scheme check refuses the others.
  if (!url.is_web()) return url;
  if (url.host.empty()) return other("URL has no host");
  const std::string canonical = ascii::lower(bare_host(url));
  if (canonical == url.host) return url;
  const auto host = parse_web_host(canonical);
  // A host made of dots alone is empty once trimmed and is refused here.
  if (!host || host->empty()) return other("URL host is invalid");
  url.host = *host;
  return url;
}

Check authorize_resolved_target(std::string_view host, std::uint16_t port,
                                const std::vector<std::string>& addresses,
                                const network_rules::LanPolicy* lan_policy) {
  // Runs before the policy is asked, so no LAN permission can open these addresses.
  for (const auto& address : addresses)
    if (platform::is_never_allowed(address))
      return kelvo::Unexpected(
          kelvo::AppError::permission("Requests to loopback, link-local, or metadata address '" +
                                      std::string(host) + "' are not allowed"));
  // One private address among public ones is enough to need the policy, since the connection could
  // use it.
  const bool restricted = std::any_of(addresses.begin(), addresses.end(),
                                      [](const auto& a) { return platform::is_restricted_ip(a); });
  if (!restricted) return {};
  if (lan_policy) return lan_policy->authorize(host, port, addresses);
  return kelvo::Unexpected(kelvo::AppError::permission(
      "Requests to private address '" + std::string(host) + "' require network:lan"));
}

void strip_sensitive_redirect_headers(const WebUrl& current, const WebUrl& next,
                                      HeaderMap& headers) {
  // port_of fills in the default, so an https URL that spells out 443 and one that leaves it off
  // share an origin.
  const bool same_origin = current.scheme == next.scheme && current.host == next.host &&
                           port_of(current) == port_of(next);
  if (same_origin) return;
  std::erase_if(headers, [](const auto& entry) {
    const auto name = ascii::lower(entry.first);
    return name == "authorization" || name == "cookie" || name == "proxy-authorization";
  });
}

}  // namespace kelvo::network
