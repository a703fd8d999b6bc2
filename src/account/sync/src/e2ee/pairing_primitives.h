#pragma once
// The three primitives a pairing is made of, each on its own so that each can
// be held to its published test vectors: X25519, HKDF-SHA-256 and
// AES-256-GCM (12-byte nonce, 16-byte tag).

#include <cstdint>
#include <span>
#include <vector>

#include "e2ee/pairing_crypto.h"
#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/platform/key_store.h"

namespace kelvo::sync::e2ee::primitives {

inline constexpr std::size_t kGcmNonceBytes = 12;
inline constexpr std::size_t kGcmTagBytes = 16;

// The public key of a 32-byte secret.
Expected<PublicKey, AppError> x25519_public_key(std::span<const std::uint8_t> secret);

// The shared secret of a 32-byte secret and a peer's public key. An all-zero
// result (the peer's key is of low order, or zero) is refused: it would give
// every such peer the same key.
Expected<platform::SecretBytes, AppError> x25519_shared_secret(
    std::span<const std::uint8_t> own_secret, std::span<const std::uint8_t, 32> peer_public);

// `length` bytes of HKDF-SHA-256, extract then expand.
Expected<platform::SecretBytes, AppError> hkdf_sha256(std::span<const std::uint8_t> key,
                                                      std::span<const std::uint8_t> salt,
                                                      std::span<const std::uint8_t> info,
                                                      std::size_t length);

// The ciphertext followed by its tag.
Expected<std::vector<std::uint8_t>, AppError> aes256_gcm_seal(
    std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
    std::span<const std::uint8_t> associated, std::span<const std::uint8_t> plain);

// The plain text of a ciphertext followed by its tag; any change to the key,
// nonce, associated data, ciphertext or tag is refused alike.
Expected<platform::SecretBytes, AppError> aes256_gcm_open(std::span<const std::uint8_t> key,
                                                          std::span<const std::uint8_t> nonce,
                                                          std::span<const std::uint8_t> associated,
                                                          std::span<const std::uint8_t> sealed);

}  // namespace kelvo::sync::e2ee::primitives
