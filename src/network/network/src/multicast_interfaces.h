#pragma once
// The interfaces a LAN search sends its multicast queries out of.

#include <string>
#include <vector>

namespace kelvo::network {

// Every IPv4 address of an interface that is up and can multicast, loopback aside.
std::vector<std::string> multicast_interfaces();

}  // namespace kelvo::network
