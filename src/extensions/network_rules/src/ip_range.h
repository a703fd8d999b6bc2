#pragma once
// Addresses as bits, for range tests.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::network_rules {

struct IpBits {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four
  unsigned width() const { return v6 ? 128 : 32; }
};

// Dotted-decimal IPv4 or IPv6 text (no zone); nothing otherwise.
std::optional<IpBits> parse_ip(std::string_view text);
// The canonical text of the address.
std::string ip_text(const IpBits& address);
// Whether the first `prefix` bits of both agree (same family assumed).
bool same_prefix(const IpBits& a, const IpBits& b, unsigned prefix);

}  // namespace kelvo::network_rules
