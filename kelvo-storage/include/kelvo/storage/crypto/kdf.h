#pragma once
// The wrap key of the master seed: Argon2id (version 0x13) of the
// passphrase's UTF-8 bytes and a salt, 32 bytes, without secret or
// associated data. The derivation takes the memory cost in KiB for as long as
// it runs: call it on the blocking pool.

#include <cstdint>
#include <span>
#include <string_view>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/storage/crypto/secret_key.h"

namespace kelvo::storage::crypto::kdf {

inline constexpr std::uint32_t kMemoryCostKib = 65536;
inline constexpr std::uint32_t kPasses = 3;
inline constexpr std::uint32_t kLanes = 1;
inline constexpr std::size_t kSaltSize = 32;

// The most a state read back from the account service may ask of this device:
// more would let the service make an unlock take gigabytes or minutes.
inline constexpr std::uint32_t kMaxMemoryCostKib = 1'048'576;
inline constexpr std::uint32_t kMaxPasses = 64;
inline constexpr std::uint32_t kMaxLanes = 16;

struct Costs {
  std::uint32_t memory_kib = kMemoryCostKib;
  std::uint32_t passes = kPasses;
  std::uint32_t lanes = kLanes;
};

// Validation for a salt under 8 bytes; Encryption "argon2 params: …" for
// costs Argon2 refuses, "argon2 derive: …" when the derivation fails.
Expected<SecretKey32, AppError> derive_wrap_key(std::string_view passphrase,
                                                std::span<const std::uint8_t> salt, Costs costs);

// Validation when costs read from the service pass the bounds above.
Expected<void, AppError> check_service_costs(Costs costs);

}  // namespace kelvo::storage::crypto::kdf
