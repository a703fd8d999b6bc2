/*
 * Decides whether a request goes through an HTTP proxy, and which one. Settings are read from the
 * environment as raw text and stay unparsed until proxy_for is asked about a scheme and host. That
 * call picks the setting for the scheme, gives way to the no-proxy list, and only then parses the
 * address, so a malformed proxy is no error for a bypassed host.
 */
#include "kelvo/platform/http_proxy.h"

#include <algorithm>
#include <cstdlib>

#include "kelvo/base/ascii.h"

namespace kelvo::platform {
namespace {

// A variable that is set but empty counts as unset, so an empty lower-case one still falls through
// to the upper-case one.
std::string variable(const char* lower, const char* upper = nullptr) {
  if (const char* value = std::getenv(lower); value && *value) return value;
  if (upper)
    if (const char* value = std::getenv(upper); value && *value) return value;
  return {};
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Brings hosts and list entries to one form for comparison: "[::1]" becomes "::1" and
// "Example.COM." becomes "example.com".
std::string bare(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  while (host.ends_with('.')) host.remove_suffix(1);
  return ascii::lower(host);
}

bool bypassed(std::string_view no_proxy, const std::string& host) {
  while (!no_proxy.empty()) {
    const auto comma = no_proxy.find(',');
    std::string_view entry = trimmed(no_proxy.substr(0, comma));
    // Without a comma the list is emptied, which ends the loop after this entry.
    no_proxy = comma == std::string_view::npos ? std::string_view() : no_proxy.substr(comma + 1);
    if (entry == "*") return true;
    while (entry.starts_with('.')) entry.remove_prefix(1);
    if (entry.empty()) continue;
    const std::string domain = bare(entry);
    // Entry "example.com", or ".example.com", covers "example.com" and "a.example.com" but not
    // "badexample.com", because the dot is part of the suffix. A host with a colon, an IPv6
    // address, matches only as a whole.
    if (host == domain || (host.size() > domain.size() && host.ends_with("." + domain) &&
                           host.find(':') == std::string::npos))
      return true;
  }
  return false;
}

kelvo::Expected<HttpProxy, std::string> parse_proxy(std::string_view text) {
  const std::string shown(text);
  std::string_view rest = trimmed(text);
  if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) {
    if (ascii::lower(rest.substr(0, scheme)) != "http")
      return kelvo::Unexpected("unsupported proxy '" + shown +
                               "': only http:// proxies are spoken");
    rest.remove_prefix(scheme + 3);
  }
  rest = rest.substr(0, rest.find('/'));
  if (rest.find('@') != std::string_view::npos)
    return kelvo::Unexpected(std::string("unsupported proxy: credentials in its address"));
  std::string_view host = rest, port = "1080";
  if (rest.starts_with('[')) {
    // "[::1]:3128" gives host "::1" and port "3128"; a bare "[::1]" keeps the default port. Only a
    // colon may follow the bracket.
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return kelvo::Unexpected("invalid proxy '" + shown + "'");
    host = rest.substr(1, close - 1);
    const auto after = rest.substr(close + 1);
    if (!after.empty() && !after.starts_with(':'))
      return kelvo::Unexpected("invalid proxy '" + shown + "'");
    if (!after.empty()) port = after.substr(1);
  } else if (const auto colon = rest.rfind(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  const bool numeric =
      !port.empty() && port.size() <= 5 &&
      std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
  // The order matters: `numeric` is tested before std::stoul, which would throw on non-digits, and
  // its five-digit cap keeps the value far from overflow.
  if (host.empty() || !numeric || std::stoul(std::string(port)) == 0 ||
      std::stoul(std::string(port)) > 65535)
    return kelvo::Unexpected("invalid proxy '" + shown + "'");
  return HttpProxy{std::string(host), std::string(port)};
}

}  // namespace

ProxySettings proxy_settings_from_environment() {
  // Only the lower-case http_proxy is read: under CGI, HTTP_PROXY is filled from a request's Proxy
  // header.
  return {variable("http_proxy"), variable("https_proxy", "HTTPS_PROXY"),
          variable("no_proxy", "NO_PROXY")};
}

// An empty optional means a direct connection; an error means a proxy was configured but cannot be
// used. Schemes other than exactly "https" take the http setting.
kelvo::Expected<std::optional<HttpProxy>, std::string> proxy_for(const ProxySettings& settings,
                                                                 std::string_view scheme,
                                                                 std::string_view host) {
  const std::string& proxy = scheme == "https" ? settings.https : settings.http;
  if (trimmed(proxy).empty() || bypassed(settings.no_proxy, bare(host)))
    return std::optional<HttpProxy>();
  auto parsed = parse_proxy(proxy);
  if (!parsed) return kelvo::Unexpected(std::move(parsed).error());
  return std::optional<HttpProxy>(std::move(*parsed));
}

}  // namespace kelvo::platform
