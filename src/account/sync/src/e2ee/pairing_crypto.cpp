/*
 * Builds the sealed seed on one device and opens it on the other. The sealing side makes a one-off
 * key pair and sends its public half along with the blob; the opening side combines that half with
 * its own secret and reaches the same key. The two public keys enter the salt, the associated data
 * and the confirmation digest in one fixed order, so a side that swaps them can't open the blob.
 * An opened seed must still pass the length and key check value tests before it is returned.
 */
#include "e2ee/pairing_crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>
#include <vector>

#include "kelvo/base/base64.h"
#include "kelvo/storage/crypto/mnemonic.h"
#include "kelvo/sync/e2ee/mode.h"
#include "pairing_primitives.h"

namespace kelvo::sync::e2ee {

namespace {

using primitives::kGcmNonceBytes;
using primitives::kGcmTagBytes;

// The requester fills bytes 0 to 31 and the approver bytes 32 to 63. The order is part of the
// protocol: changing it on one side changes both the derived key and the associated data.
std::array<std::uint8_t, 64> both_keys(const PublicKey& requester, const PublicKey& approver) {
  std::array<std::uint8_t, 64> out{};
  std::copy(requester.begin(), requester.end(), out.begin());
  std::copy(approver.begin(), approver.end(), out.begin() + 32);
  return out;
}

std::span<const std::uint8_t> label_bytes(std::string_view label) {
  return {reinterpret_cast<const std::uint8_t*>(label.data()), label.size()};
}

// Hashes the parts back to back, with no lengths or separators between them. The callers here pass
// a fixed label followed by 32-byte keys, which keeps the boundaries unambiguous.
std::array<std::uint8_t, SHA256_DIGEST_LENGTH> sha256_of(
    std::initializer_list<std::span<const std::uint8_t>> parts) {
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  for (const auto part : parts) EVP_DigestUpdate(ctx.get(), part.data(), part.size());
  EVP_DigestFinal_ex(ctx.get(), digest.data(), nullptr);
  return digest;
}

}  // namespace

Expected<KeyPair, AppError> generate_keypair() {
  std::vector<std::uint8_t> secret(32);
  if (RAND_bytes(secret.data(), 32) != 1)
    return Unexpected(AppError::encryption("the secure random source failed"));
  // The secret has moved into `pair` by the next step, so the public key is computed from there
  // and not from the emptied vector.
  KeyPair pair{platform::SecretBytes(std::move(secret)), {}};
  auto public_key = primitives::x25519_public_key(pair.secret.bytes());
  if (!public_key) return Unexpected(std::move(public_key).error());
  pair.public_key = *public_key;
  return pair;
}

Expected<PublicKey, AppError> decode_public_key(std::string_view text) {
  auto bytes = base64_decode(text);
  if (!bytes)
    return Unexpected(AppError::validation("invalid base64 in public key: " + bytes.error()));
  // The copy below writes into a fixed 32-byte array, so the length has to be settled first.
  if (bytes->size() != kPublicKeySize)
    return Unexpected(
        AppError::validation("public key must be 32 bytes, got " + std::to_string(bytes->size())));
  PublicKey key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

// X25519 gives both sides the same shared secret, which becomes the HKDF input key, with the
// public keys as salt and the label as info. `other_public` is the peer's key: the requester's
// when the approver calls, the approver's when the requester calls.
Expected<platform::SecretBytes, AppError> derive_pairing_key(
    std::span<const std::uint8_t> own_secret, const PublicKey& other_public,
    const PublicKey& requester_public, const PublicKey& approver_public) {
  auto shared = primitives::x25519_shared_secret(own_secret, other_public);
  if (!shared) return Unexpected(std::move(shared).error());
  const auto salt = both_keys(requester_public, approver_public);
  return primitives::hkdf_sha256(shared->bytes(), salt, label_bytes(kPairingKeyLabel), 32);
}

Expected<SealedSeed, AppError> seal_seed_for_pairing(std::span<const std::uint8_t> seed,
                                                     const PublicKey& requester_public) {
  if (seed.size() != kSeedSize) return Unexpected(AppError::encryption("seed wrong length"));
  auto ephemeral = generate_keypair();
  if (!ephemeral) return Unexpected(std::move(ephemeral).error());
  // The requester's key appears twice: first as the peer of the exchange, then as the first half
  // of the salt.
  auto key = derive_pairing_key(ephemeral->secret.bytes(), requester_public, requester_public,
                                ephemeral->public_key);
  if (!key) return Unexpected(std::move(key).error());
  const auto associated = both_keys(requester_public, ephemeral->public_key);
  // Holds just the nonce until sealing is done, so it can be passed whole as the nonce; ciphertext
  // and tag are then appended. For a 32-byte seed that makes 12 + 32 + 16 = 60 bytes, or 80 Base64
  // characters.
  std::vector<std::uint8_t> blob(kGcmNonceBytes);
  if (RAND_bytes(blob.data(), static_cast<int>(kGcmNonceBytes)) != 1)
    return Unexpected(AppError::encryption("the secure random source failed"));
  auto sealed = primitives::aes256_gcm_seal(key->bytes(), blob, associated, seed);
  if (!sealed) return Unexpected(std::move(sealed).error());
  blob.insert(blob.end(), sealed->begin(), sealed->end());
  // The one-off secret is not part of the result and goes away with `ephemeral` on return.
  return SealedSeed{base64_encode(blob), ephemeral->public_key};
}

Expected<platform::SecretBytes, AppError> open_sealed_seed_for_pairing(
    std::span<const std::uint8_t> requester_secret, const PublicKey& approver_public,
    std::string_view sealed, std::span<const std::uint8_t> expected_kcv) {
  auto blob = base64_decode(sealed);
  if (!blob)
    return Unexpected(AppError::validation("invalid base64 in sealed seed: " + blob.error()));
  // Keeps the split into nonce and remainder below within bounds. A blob of just nonce and tag
  // passes here, but would open to an empty seed and fail the length check.
  if (blob->size() < kGcmNonceBytes + kGcmTagBytes)
    return Unexpected(AppError::validation("sealed seed payload is too short"));
  // Recomputed from the secret, so the salt and associated data belong to the key that is really
  // in use.
  auto requester_public = primitives::x25519_public_key(requester_secret);
  if (!requester_public) return Unexpected(std::move(requester_public).error());
  auto key =
      derive_pairing_key(requester_secret, approver_public, *requester_public, approver_public);
  if (!key) return Unexpected(std::move(key).error());
  const auto associated = both_keys(*requester_public, approver_public);
  const std::span<const std::uint8_t> whole(*blob);
  auto seed = primitives::aes256_gcm_open(key->bytes(), whole.first(kGcmNonceBytes), associated,
                                          whole.subspan(kGcmNonceBytes));
  if (!seed) return Unexpected(std::move(seed).error());
  if (seed->size() != kSeedSize)
    return Unexpected(
        AppError::encryption("decrypted seed has invalid length (expected 32 bytes)"));
  // A valid tag shows that the blob was sealed under this pairing key, not that it holds the
  // expected seed, so the check value is tested as well.
  if (!verify_kcv(seed->bytes(), expected_kcv))
    return Unexpected(
        AppError::validation("pairing failed: decrypted seed does not match expected KCV"));
  return seed;
}

// Each word takes 11 bits, most significant first, giving an index from 0 to 2047. A digest
// starting FF E0 gives index 2047 for the first word; the second word takes the low five bits of
// byte 1 and the high six of byte 2.
std::string bits_66_to_bip39_words(std::span<const std::uint8_t> digest) {
  const auto words = storage::crypto::mnemonic::english_words();
  std::string out;
  for (std::size_t word = 0; word < 6; ++word) {
    std::uint32_t index = 0;
    for (std::size_t bit = word * 11; bit < word * 11 + 11; ++bit)
      index = (index << 1) | ((digest[bit / 8] >> (7 - bit % 8)) & 1u);
    if (word > 0) out += ' ';
    out += words[index];
  }
  return out;
}

// Depends on the requester's key alone, so it can be shown before an approver has answered.
std::string compute_pairing_fingerprint(const PublicKey& public_key) {
  return bits_66_to_bip39_words(sha256_of({label_bytes(kFingerprintLabel), public_key}));
}

// Covers both keys, so the two devices show the same words when they hold the same pair in the
// same roles. Its label differs from the fingerprint's, which keeps the two digests apart.
std::string compute_confirmation_words(const PublicKey& requester_public,
                                       const PublicKey& approver_public) {
  return bits_66_to_bip39_words(
      sha256_of({label_bytes(kConfirmationLabel), requester_public, approver_public}));
}

}  // namespace kelvo::sync::e2ee
