#pragma once
// The local-network endpoints one extension may reach: those its manifest
// declares under "network:lan" and those the user approved for it. A request
// whose host resolves to a restricted address goes ahead only when an
// endpoint of the caller's policy admits the host, the port and every
// address. Pure computation: no state, no I/O.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"

namespace kelvo::network_rules {

// An address range: `network` is the canonical text of its first address.
struct LanCidr {
  std::string network;
  std::uint8_t prefix = 0;
  bool operator==(const LanCidr&) const = default;
};
// A normalised host name or address literal, matched by text; or a range.
using LanHostPattern = std::variant<std::string, LanCidr>;

struct LanEndpoint {
  LanHostPattern host;
  std::uint16_t port = 0;
  bool operator==(const LanEndpoint&) const = default;
};

// One approval as stored: the host text and its port.
struct LanUserHost {
  std::string host;
  std::uint16_t port = 0;
};

// "host:port", "[ipv6]:port", "a.b.c.d/prefix:port" or "[ipv6/prefix]:port".
kelvo::Expected<LanEndpoint, kelvo::AppError> parse_endpoint(std::string_view entry);

struct LanPolicy {
  std::vector<LanEndpoint> endpoints;  // manifest entries first, then approvals

  // `value` null: absent, an empty policy; else a JSON array of endpoint texts.
  static kelvo::Expected<LanPolicy, kelvo::AppError> from_manifest(const kelvo::Json* value);
  // Appends each approval that still parses; one that does not is skipped.
  void merge_user_hosts(const std::vector<LanUserHost>& hosts);
  // `host` as the caller wrote it; `resolved`: every address it resolved to.
  kelvo::Expected<void, kelvo::AppError> authorize(std::string_view host, std::uint16_t port,
                                                   const std::vector<std::string>& resolved) const;
};

// The "permissionArgs.network:lan <reason>" validation error.
kelvo::AppError lan_rule_error(std::string_view reason);

// True when every bit after `prefix` is zero.
bool is_network_address(std::string_view address, unsigned prefix);
// True when the range holds a loopback, link-local or metadata sentinel of its family.
bool cidr_contains_unsafe(std::string_view network, unsigned prefix);

}  // namespace kelvo::network_rules
