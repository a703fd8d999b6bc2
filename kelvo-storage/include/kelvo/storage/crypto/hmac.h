#pragma once
// HMAC-SHA-256 (RFC 2104), used for keyed content hashes.

#include <array>
#include <cstdint>
#include <span>

namespace kelvo::storage::crypto::hmac {

std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key,
                                         std::span<const std::uint8_t> data);

}  // namespace kelvo::storage::crypto::hmac
