#pragma once
// Handing the master seed from an enrolled device (the approver) to a new one
// (the requester): X25519 between the requester's key and a fresh key of the
// approver, HKDF-SHA-256 to a pairing key, and the seed sealed under it with
// AES-256-GCM, both public keys as associated data. The six-word texts the
// users compare are 66 bits of a SHA-256 digest in BIP-39 words.

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/platform/key_store.h"

namespace kelvo::sync::e2ee {

inline constexpr std::size_t kPublicKeySize = 32;
using PublicKey = std::array<std::uint8_t, kPublicKeySize>;

struct KeyPair {
  platform::SecretBytes secret;  // 32 bytes
  PublicKey public_key{};
};

struct SealedSeed {
  std::string sealed;  // Base64 of nonce ‖ ciphertext ‖ tag, 80 characters
  PublicKey approver_public_key{};
};

Expected<KeyPair, AppError> generate_keypair();
// A wire key as bytes: Validation unless Base64 of exactly 32 bytes.
Expected<PublicKey, AppError> decode_public_key(std::string_view text);

// The requester's key first and the approver's second, on both sides.
Expected<platform::SecretBytes, AppError> derive_pairing_key(
    std::span<const std::uint8_t> own_secret, const PublicKey& other_public,
    const PublicKey& requester_public, const PublicKey& approver_public);
Expected<SealedSeed, AppError> seal_seed_for_pairing(std::span<const std::uint8_t> seed,
                                                     const PublicKey& requester_public);
// `expected_kcv` empty never matches.
Expected<platform::SecretBytes, AppError> open_sealed_seed_for_pairing(
    std::span<const std::uint8_t> requester_secret, const PublicKey& approver_public,
    std::string_view sealed, std::span<const std::uint8_t> expected_kcv);

std::string compute_pairing_fingerprint(const PublicKey& public_key);
std::string compute_confirmation_words(const PublicKey& requester_public,
                                       const PublicKey& approver_public);
// Six words from the first 66 bits of `digest` (at least 9 bytes).
std::string bits_66_to_bip39_words(std::span<const std::uint8_t> digest);

}  // namespace kelvo::sync::e2ee
