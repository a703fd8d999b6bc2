/*
 * Judges the text of an IP address against two block lists, a wide one of non-public ranges and a
 * narrow one whose entries all lie within the wide one. Both entry points parse the text, then
 * branch on the address family. An IPv6 address that carries an IPv4 one is judged by the IPv4
 * rules alone, so rewriting an address in IPv6 form does not change the answer. True means refuse,
 * and text that does not parse is refused too.
 */
#include "kelvo/platform/address_guard.h"

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/ip/address.hpp>

namespace kelvo::platform {
namespace {

namespace ip = boost::asio::ip;

// `base` must have the bits below the prefix clear, since in() compares it unmasked; `prefix` runs
// from 0 to 32.
struct V4Range {
  std::uint32_t base;
  int prefix;
};

bool in(std::uint32_t bits, V4Range range) {
  const std::uint32_t mask = range.prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - range.prefix);
  return (bits & mask) == range.base;
}

bool any_of(std::uint32_t bits, std::initializer_list<V4Range> ranges) {
  return std::any_of(ranges.begin(), ranges.end(), [bits](V4Range r) { return in(bits, r); });
}

// Documentation ranges: never routed, so never a real peer.
constexpr V4Range kDocumentation[] = {{0xc0000200, 24}, {0xc6336400, 24}, {0xcb007100, 24}};

bool restricted_v4(std::uint32_t bits) {
  // 0/8, 192.0.0/24 and 240/4 go beyond the public-address rule: no public
  // service lives there, so refusing them loses nothing.
  return any_of(bits, {{0x00000000, 8},
                       {0x0a000000, 8},
                       {0x64400000, 10},
                       {0x7f000000, 8},
                       {0xa9fe0000, 16},
                       {0xac100000, 12},
                       {0xc0000000, 24},
                       {0xc0a80000, 16},
                       {0xc6120000, 15},
                       {0xe0000000, 4},
                       {0xf0000000, 4}}) ||
         std::any_of(std::begin(kDocumentation), std::end(kDocumentation),
                     [bits](V4Range r) { return in(bits, r); });
}

// Private ranges such as 10/8 and 192.168/16 are absent here, so they pass this list while
// restricted_v4 refuses them. Of 100.64/10 only the single address 0x646464c8 is refused.
bool never_allowed_v4(std::uint32_t bits) {
  return bits == 0 || bits == 0xffffffff || bits == 0x646464c8 ||
         any_of(bits, {{0x7f000000, 8}, {0xa9fe0000, 16}, {0xe0000000, 4}}) ||
         std::any_of(std::begin(kDocumentation), std::end(kDocumentation),
                     [bits](V4Range r) { return in(bits, r); });
}

std::uint32_t v4_at(const ip::address_v6::bytes_type& bytes, std::size_t at) {
  // The bytes are in network order, and each is widened first so that the shift by 24 cannot reach
  // a signed int's sign bit.
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
         (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

// The IPv4 address an IPv6 form carries: ::ffff:a.b.c.d, ::a.b.c.d (not :: or
// ::1), 64:ff9b::a.b.c.d and 2002:aabb:ccdd::/48.
std::optional<std::uint32_t> embedded_v4(const ip::address_v6& address) {
  const auto bytes = address.to_bytes();
  const bool first_ten_zero =
      std::all_of(bytes.begin(), bytes.begin() + 10, [](unsigned char b) { return b == 0; });
  if (first_ten_zero && bytes[10] == 0xff && bytes[11] == 0xff) return v4_at(bytes, 12);
  if (first_ten_zero && bytes[10] == 0 && bytes[11] == 0) {
    const auto v4 = v4_at(bytes, 12);
    if (v4 > 1) return v4;
    return std::nullopt;
  }
  // The eight bytes not listed are zero, so the comparison covers the whole 96-bit prefix.
  constexpr std::array<unsigned char, 12> kNat64{0x00, 0x64, 0xff, 0x9b};
  if (std::equal(kNat64.begin(), kNat64.end(), bytes.begin())) return v4_at(bytes, 12);
  // The IPv4 address follows the first two bytes: 2002:7f00:1:: yields 127.0.0.1.
  if (bytes[0] == 0x20 && bytes[1] == 0x02) return v4_at(bytes, 2);
  return std::nullopt;
}

// `lead` must hold at least `bits` bits, as nothing past its end is compared.
bool prefix_is(const ip::address_v6::bytes_type& bytes, std::initializer_list<unsigned char> lead,
               int bits) {
  int index = 0;
  for (unsigned char byte : lead) {
    const int left = bits - index * 8;
    if (left <= 0) break;
    // For fe80::/10 the second byte has 2 bits left, giving the mask 0xc0, so fe80 to febf match.
    const unsigned char mask = left >= 8 ? 0xff : static_cast<unsigned char>(0xff << (8 - left));
    if ((bytes[index] & mask) != (byte & mask)) return false;
    ++index;
  }
  return true;
}

bool restricted_v6(const ip::address_v6& address) {
  if (auto v4 = embedded_v4(address)) return restricted_v4(*v4);
  const auto bytes = address.to_bytes();
  return address.is_loopback() || address.is_unspecified() ||
         prefix_is(bytes, {0xfc}, 7)                         // unique local
         || prefix_is(bytes, {0xfe, 0x80}, 10)               // link-local
         || prefix_is(bytes, {0xfe, 0xc0}, 10)               // old site-local, kept refused
         || prefix_is(bytes, {0xff}, 8)                      // multicast
         || prefix_is(bytes, {0x20, 0x01, 0x0d, 0xb8}, 32);  // documentation
}

bool never_allowed_v6(const ip::address_v6& address) {
  if (auto v4 = embedded_v4(address)) return never_allowed_v4(*v4);
  const auto bytes = address.to_bytes();
  // Lies in the unique local range, which this list otherwise lets through, so it is compared
  // whole.
  const auto metadata = ip::make_address_v6("fd00:ec2::254").to_bytes();
  return address.is_loopback() || address.is_unspecified() || bytes == metadata ||
         prefix_is(bytes, {0xfe, 0x80}, 10) || prefix_is(bytes, {0xff}, 8) ||
         prefix_is(bytes, {0x20, 0x01, 0x0d, 0xb8}, 32);
}

std::optional<ip::address> parse(std::string_view text) {
  boost::system::error_code error;
  // The error_code overload reports malformed text instead of throwing.
  auto address = ip::make_address(std::string(text), error);
  if (error) return std::nullopt;
  return address;
}

}  // namespace

bool is_restricted_ip(std::string_view text) {
  const auto address = parse(text);
  // A host name ends here as well: nothing is resolved, so callers must pass a literal address.
  if (!address) return true;
  return address->is_v4() ? restricted_v4(address->to_v4().to_uint())
                          : restricted_v6(address->to_v6());
}

bool is_never_allowed(std::string_view text) {
  const auto address = parse(text);
  if (!address) return true;
  return address->is_v4() ? never_allowed_v4(address->to_v4().to_uint())
                          : never_allowed_v6(address->to_v6());
}

}  // namespace kelvo::platform
