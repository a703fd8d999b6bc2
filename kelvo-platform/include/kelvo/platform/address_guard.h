#pragma once
// Which resolved addresses a request made for an extension may connect to:
// none of this machine, the local network or special-purpose ranges, so a
// public name that resolves inward cannot reach the user's own services.

#include <string_view>

namespace kelvo::platform {

// True for loopback, private (RFC 1918, unique-local fc00::/7), carrier-grade
// NAT, link-local, unspecified, broadcast, multicast and reserved addresses,
// and for IPv6 forms that embed an IPv4 address (mapped, compatible, NAT64,
// 6to4) whose IPv4 address is refused. Text that is not an address is refused.
bool is_protected_address(std::string_view address);

}  // namespace kelvo::platform
