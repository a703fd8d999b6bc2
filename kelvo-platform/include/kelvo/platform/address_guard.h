#pragma once
// The two classes of network address that requests made for extensions are
// judged by. Restricted addresses are those of this machine, the local
// network and special-purpose ranges: reaching one needs the caller's LAN
// policy. Never-allowed addresses (loopback, link-local, cloud metadata,
// multicast, documentation, unspecified, broadcast) stay closed whatever is
// declared. IPv6 forms that embed an IPv4 address (mapped, compatible, NAT64,
// 6to4) are judged by the IPv4 address they carry, since that is where the
// packets end up. Text that is not an address belongs to both classes.

#include <string_view>

namespace kelvo::platform {

bool is_restricted_ip(std::string_view address);
bool is_never_allowed(std::string_view address);

}  // namespace kelvo::platform
