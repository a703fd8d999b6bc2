#include "kelvo/network_rules/lan_policy.h"

#include <algorithm>

#include "ip_range.h"
#include "kelvo/base/ascii.h"
#include "kelvo/base/json.h"
#include "kelvo/base/web_url.h"
#include "kelvo/platform/address_guard.h"

namespace kelvo::network_rules {

namespace {

using EndpointResult = kelvo::Expected<LanEndpoint, kelvo::AppError>;

kelvo::Unexpected<kelvo::AppError> refuse(std::string_view reason) {
  return kelvo::Unexpected(lan_rule_error(reason));
}

// One optional "+", then decimal digits only, at most `max`.
std::optional<unsigned> decimal(std::string_view text, unsigned max) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  unsigned long value = 0;
  for (char c : text) {
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > max) return std::nullopt;
  }
  return static_cast<unsigned>(value);
}

std::string strip_trailing_dots(std::string_view text) {
  while (text.ends_with('.')) text.remove_suffix(1);
  return std::string(text);
}

bool private_literal(const std::string& address) {
  return platform::is_restricted_ip(address) && !platform::is_never_allowed(address);
}

EndpointResult parse_range(std::string_view host, std::uint16_t port) {
  const auto slash = host.find('/');
  const auto network = parse_ip(host.substr(0, slash));
  if (!network) return refuse("CIDR address is invalid");
  const auto prefix = decimal(host.substr(slash + 1), 255);
  if (!prefix) return refuse("CIDR prefix is invalid");
  const std::string text = ip_text(*network);
  if (*prefix > network->width() || !is_network_address(text, *prefix) ||
      !platform::is_restricted_ip(text) || platform::is_never_allowed(text) ||
      cidr_contains_unsafe(text, *prefix))
    return refuse("CIDR must be canonical and must not include loopback or link-local addresses");
  return LanEndpoint{LanCidr{text, static_cast<std::uint8_t>(*prefix)}, port};
}

EndpointResult parse_name(std::string_view raw, std::uint16_t port) {
  const std::string host = ascii::lower(strip_trailing_dots(raw));
  if (host.empty() || host == "localhost" || host.find('/') != std::string::npos)
    return refuse("host is invalid");
  if (parse_ip(host)) {
    if (!private_literal(host))
      return refuse(
          "literal endpoints must be private LAN addresses and cannot be loopback, link-local, "
          "multicast, or cloud metadata");
    return LanEndpoint{host, port};
  }
  if (host.find(':') != std::string::npos) return refuse("host is invalid");
  const auto domain = parse_web_host(host);
  if (!domain || parse_ip(*domain) || domain->starts_with('[')) return refuse("host is invalid");
  return LanEndpoint{ascii::lower(*domain), port};
}

bool admits(const LanEndpoint& endpoint, std::string_view host,
            const std::vector<std::string>& resolved) {
  if (const auto* name = std::get_if<std::string>(&endpoint.host))
    return *name == host && std::all_of(resolved.begin(), resolved.end(),
                                        [](const auto& a) { return private_literal(a); });
  const auto& range = std::get<LanCidr>(endpoint.host);
  const auto network = parse_ip(range.network);
  return network && std::all_of(resolved.begin(), resolved.end(), [&](const std::string& a) {
           const auto bits = parse_ip(a);
           return bits && bits->v6 == network->v6 && same_prefix(*bits, *network, range.prefix) &&
                  !platform::is_never_allowed(a);
         });
}

}  // namespace

kelvo::AppError lan_rule_error(std::string_view reason) {
  return kelvo::AppError::validation("permissionArgs.network:lan " + std::string(reason));
}

EndpointResult parse_endpoint(std::string_view entry) {
  std::string_view host;
  std::string_view port_text;
  if (entry.starts_with('[')) {
    const auto close = entry.find(']');
    if (close == std::string_view::npos)
      return refuse("IPv6 endpoints must use [address/prefix]:port");
    host = entry.substr(1, close - 1);
    if (close + 1 >= entry.size() || entry[close + 1] != ':') return refuse("missing port");
    port_text = entry.substr(close + 2);
  } else {
    const auto colon = entry.rfind(':');
    if (colon == std::string_view::npos) return refuse("missing port");
    host = entry.substr(0, colon);
    port_text = entry.substr(colon + 1);
  }
  const auto port = decimal(port_text, 65535);
  if (!port || *port == 0) return refuse("port must be between 1 and 65535");
  const auto port16 = static_cast<std::uint16_t>(*port);
  if (host.find('/') != std::string_view::npos) return parse_range(host, port16);
  return parse_name(host, port16);
}

kelvo::Expected<LanPolicy, kelvo::AppError> LanPolicy::from_manifest(const kelvo::Json* value) {
  LanPolicy policy;
  if (!value) return policy;
  if (!value->is_array()) return refuse("must be an array");
  for (const auto& element : *value) {
    if (!element.is_string()) return refuse("entries must be strings");
    auto endpoint = parse_endpoint(element.get_ref<const std::string&>());
    if (!endpoint) return kelvo::Unexpected(std::move(endpoint).error());
    policy.endpoints.push_back(std::move(*endpoint));
  }
  return policy;
}

void LanPolicy::merge_user_hosts(const std::vector<LanUserHost>& hosts) {
  for (const auto& host : hosts)
    if (auto endpoint = parse_endpoint(host.host + ":" + std::to_string(host.port)))
      endpoints.push_back(std::move(*endpoint));
}

kelvo::Expected<void, kelvo::AppError> LanPolicy::authorize(
    std::string_view host, std::uint16_t port, const std::vector<std::string>& resolved) const {
  const auto refusal = [&] {
    return kelvo::Unexpected(kelvo::AppError::permission(
        "LAN endpoint '" + std::string(host) + ":" + std::to_string(port) +
        "' is not declared in permissionArgs.network:lan"));
  };
  if (resolved.empty() || std::any_of(resolved.begin(), resolved.end(),
                                      [](const auto& a) { return platform::is_never_allowed(a); }))
    return refusal();
  const std::string normalised = ascii::lower(strip_trailing_dots(host));
  for (const auto& endpoint : endpoints)
    if (endpoint.port == port && admits(endpoint, normalised, resolved)) return {};
  return refusal();
}

}  // namespace kelvo::network_rules
