#include "ip_range.h"

#include <utility>  // before Boost: Asio uses std::exchange without including it

#include <boost/asio/ip/address.hpp>

#include "kelvo/network_rules/lan_policy.h"

namespace kelvo::network_rules {

namespace ip = boost::asio::ip;

std::optional<IpBits> parse_ip(std::string_view text) {
  if (text.find('%') != std::string_view::npos) return std::nullopt;
  boost::system::error_code error;
  const auto address = ip::make_address(std::string(text), error);
  if (error) return std::nullopt;
  IpBits bits;
  if (address.is_v4()) {
    const auto v4 = address.to_v4().to_bytes();
    std::copy(v4.begin(), v4.end(), bits.bytes.begin());
  } else {
    bits.v6 = true;
    bits.bytes = address.to_v6().to_bytes();
  }
  return bits;
}

std::string ip_text(const IpBits& address) {
  if (address.v6) return ip::address_v6(address.bytes).to_string();
  return ip::address_v4(ip::address_v4::bytes_type{address.bytes[0], address.bytes[1],
                                                   address.bytes[2], address.bytes[3]})
      .to_string();
}

bool same_prefix(const IpBits& a, const IpBits& b, unsigned prefix) {
  for (unsigned bit = 0; bit < prefix && bit < a.width(); ++bit) {
    const unsigned mask = 0x80u >> (bit % 8);
    if ((a.bytes[bit / 8] & mask) != (b.bytes[bit / 8] & mask)) return false;
  }
  return true;
}

bool is_network_address(std::string_view text, unsigned prefix) {
  const auto address = parse_ip(text);
  if (!address) return false;
  for (unsigned bit = prefix; bit < address->width(); ++bit)
    if (address->bytes[bit / 8] & (0x80u >> (bit % 8))) return false;
  return true;
}

bool cidr_contains_unsafe(std::string_view text, unsigned prefix) {
  const auto network = parse_ip(text);
  if (!network) return true;
  static constexpr std::string_view kSentinels[] = {
      "127.0.0.1", "169.254.169.254", "169.254.0.1",  "100.100.100.200",
      "::1",       "fe80::1",         "fd00:ec2::254"};
  for (auto sentinel : kSentinels) {
    const auto bits = parse_ip(sentinel);
    if (bits->v6 == network->v6 && same_prefix(*bits, *network, prefix)) return true;
  }
  return false;
}

}  // namespace kelvo::network_rules
