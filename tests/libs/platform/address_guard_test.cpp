// Which resolved addresses a request for an extension may not reach, by range.

#include "kelvo/platform/address_guard.h"

#include <gtest/gtest.h>

namespace kelvo::platform {
namespace {

TEST(AddressGuard, RefusesThisMachineTheLocalNetworkAndSpecialRanges) {
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1", true},
      {"127.255.0.9", true},
      {"10.1.2.3", true},
      {"172.16.0.1", true},
      {"172.31.255.255", true},
      {"172.32.0.1", false},
      {"192.168.1.10", true},
      {"169.254.169.254", true},  // cloud metadata services live here
      {"100.64.0.1", true},
      {"0.0.0.0", true},
      {"224.0.0.1", true},
      {"255.255.255.255", true},
      {"8.8.8.8", false},
      {"93.184.216.34", false},
      {"::1", true},
      {"::", true},
      {"fe80::1", true},
      {"fe80::1%1", true},
      {"fc00::1", true},
      {"fd12:3456::1", true},
      {"ff02::1", true},
      {"::ffff:127.0.0.1", true},
      {"::ffff:192.168.0.1", true},
      {"::ffff:8.8.8.8", false},
      {"::127.0.0.1", true},
      {"64:ff9b::10.0.0.1", true},
      {"2002:c0a8:0101::1", true},  // 6to4 of 192.168.1.1
      {"2001:4860:4860::8888", false},
      {"not an address", true},
      {"", true},
  };
  for (const auto& [address, refused] : cases)
    EXPECT_EQ(is_protected_address(address), refused) << address;
}

}  // namespace
}  // namespace kelvo::platform
