// The two address classes requests for extensions are judged by, as tables.

#include "kelvo/platform/address_guard.h"

#include <gtest/gtest.h>

namespace kelvo::platform {
namespace {

// One row of the table: an address as text and the answer expected from each of the two checks. In
// the rows below, an address that is never allowed is also restricted, while the reverse need not
// hold, as with 10.1.2.3.
struct AddressCase {
  const char* address;
  bool restricted;
  bool never_allowed;
};

TEST(AddressClasses, RestrictedAndNeverAllowedByRange) {
  const AddressCase cases[] = {
      {"8.8.8.8", false, false},
      {"93.184.216.34", false, false},
      {"10.1.2.3", true, false},
      {"172.16.0.1", true, false},
      {"172.31.255.255", true, false},
      {"172.32.0.1", false, false},
      {"192.168.1.10", true, false},
      {"100.64.0.1", true, false},
      {"100.128.0.1", false, false},
      {"198.19.255.255", true, false},
      {"198.20.0.1", false, false},
      {"127.0.0.1", true, true},
      {"127.255.0.9", true, true},
      {"169.254.169.254", true, true},
      {"169.254.0.1", true, true},
      {"100.100.100.200", true, true},  // cloud metadata inside shared address space
      {"0.0.0.0", true, true},
      {"255.255.255.255", true, true},
      {"224.0.0.251", true, true},
      {"239.255.255.250", true, true},
      {"192.0.2.1", true, true},
      {"198.51.100.7", true, true},
      {"203.0.113.9", true, true},
      {"203.0.114.9", false, false},
      // Kept refused beyond the public rule: nothing public lives there.
      {"0.0.0.1", true, false},
      {"240.0.0.1", true, false},
      {"192.0.0.8", true, false},
      {"fec0::1", true, false},
      {"::", true, true},
      {"::1", true, true},
      {"fe80::1", true, true},
      {"fe80::1%1", true, true},
      {"fc00::1", true, false},
      {"fd12:3456::1", true, false},
      {"fd00:ec2::254", true, true},
      {"ff02::fb", true, true},
      {"2001:db8::1", true, true},
      {"2001:4860:4860::8888", false, false},
      // IPv6 forms are judged by the IPv4 address they carry.
      {"::ffff:192.168.1.1", true, false},
      {"::ffff:8.8.8.8", false, false},
      {"::ffff:127.0.0.1", true, true},
      {"::127.0.0.1", true, true},
      {"::8.8.8.8", false, false},
      {"64:ff9b::a00:1", true, false},
      {"64:ff9b::7f00:1", true, true},
      {"64:ff9b::808:808", false, false},
      {"2002:c0a8:0101::1", true, false},
      {"2002:a9fe:a9fe::1", true, true},
      {"2002:0808:0808::1", false, false},
      {"not an address", true, true},
      {"", true, true},
  };
  for (const auto& c : cases) {
    // Expectations that do not stop the test let the remaining rows run after a mismatch, and the
    // printed address tells which row failed.
    EXPECT_EQ(is_restricted_ip(c.address), c.restricted) << c.address;
    EXPECT_EQ(is_never_allowed(c.address), c.never_allowed) << c.address;
  }
}

}  // namespace
}  // namespace kelvo::platform
