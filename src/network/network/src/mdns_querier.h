#pragma once
// The LAN scans' mDNS engine: a small DNS-SD querier of our own, so that
// browsing needs no daemon and no system bus. It asks from one UDP socket
// on a port of its own, which makes every responder answer it directly
// (a "legacy" query) and leaves port 5353 to whoever holds it. A browse asks
// for the type's PTR records three times (at once, after 1 s and after 3 s);
// each instance it hears of is then asked for its SRV and TXT records and
// its host for A and AAAA, and is reported resolved once: 250 ms after its
// SRV record and a first address are in, with the addresses heard by then
// (without a TXT record a second after). Queries go out of every multicast-capable IPv4 interface.
// What it keeps is bounded: 512 instances, 8 addresses each.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lan_scan.h"

namespace kelvo::network {

struct MdnsQuerierSettings {
  std::string group = "224.0.0.251";
  std::uint16_t port = 5353;
  // The IPv4 addresses to send from; empty: every multicast-capable
  // interface (the system's choice when there is none).
  std::vector<std::string> interfaces;
};

// A running querier with its own thread, from which its answers come until
// it is shut down; nothing when its socket cannot be made.
std::shared_ptr<MdnsEngine> start_mdns_querier(MdnsQuerierSettings settings = {});

}  // namespace kelvo::network
