#include "kelvo/platform/address_guard.h"

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include <boost/asio/ip/address.hpp>

namespace kelvo::platform {
namespace {

namespace ip = boost::asio::ip;

bool protected_v4(const ip::address_v4& address) {
  const auto bits = address.to_uint();
  const auto in = [bits](std::uint32_t base, int prefix) {
    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    return (bits & mask) == base;
  };
  return in(0x00000000, 8)      // "this network", 0.0.0.0 among it
         || in(0x0a000000, 8)   // 10/8
         || in(0x64400000, 10)  // 100.64/10, carrier-grade NAT
         || in(0x7f000000, 8)   // loopback
         || in(0xa9fe0000, 16)  // link-local
         || in(0xac100000, 12)  // 172.16/12
         || in(0xc0000000, 24)  // IETF protocol assignments
         || in(0xc0a80000, 16)  // 192.168/16
         || in(0xc6120000, 15)  // benchmarking
         || in(0xe0000000, 4)   // multicast
         || in(0xf0000000, 4);  // reserved and broadcast
}

ip::address_v4 embedded_v4(const ip::address_v6::bytes_type& bytes, std::size_t at) {
  return ip::address_v4(
      ip::address_v4::bytes_type{bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]});
}

bool protected_v6(const ip::address_v6& address) {
  const auto bytes = address.to_bytes();
  if (address.is_loopback() || address.is_unspecified() || address.is_link_local() ||
      address.is_site_local() || address.is_multicast())
    return true;
  if ((bytes[0] & 0xfe) == 0xfc) return true;  // unique-local fc00::/7
  const bool first_ten_zero =
      std::all_of(bytes.begin(), bytes.begin() + 10, [](unsigned char b) { return b == 0; });
  // ::ffff:a.b.c.d (mapped) and ::a.b.c.d (compatible).
  if (first_ten_zero &&
      ((bytes[10] == 0xff && bytes[11] == 0xff) || (bytes[10] == 0 && bytes[11] == 0)))
    return protected_v4(embedded_v4(bytes, 12));
  const std::array<unsigned char, 12> nat64{0x00, 0x64, 0xff, 0x9b};  // 64:ff9b::/96
  if (std::equal(nat64.begin(), nat64.end(), bytes.begin()))
    return protected_v4(embedded_v4(bytes, 12));
  if (bytes[0] == 0x20 && bytes[1] == 0x02) return protected_v4(embedded_v4(bytes, 2));  // 6to4
  return false;
}

}  // namespace

bool is_protected_address(std::string_view text) {
  boost::system::error_code error;
  const auto address = ip::make_address(std::string(text), error);
  if (error) return true;
  return address.is_v4() ? protected_v4(address.to_v4()) : protected_v6(address.to_v6());
}

}  // namespace kelvo::platform
