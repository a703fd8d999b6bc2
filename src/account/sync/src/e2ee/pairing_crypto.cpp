#include "kelvo/sync/e2ee/pairing_crypto.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>
#include <vector>

#include "kelvo/base/base64.h"
#include "kelvo/storage/crypto/mnemonic.h"
#include "kelvo/sync/e2ee/mode.h"

namespace kelvo::sync::e2ee {

namespace {

constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

std::string openssl_reason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "the cipher gave no reason";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

Expected<PublicKey, AppError> public_of(std::span<const std::uint8_t> secret) {
  if (secret.size() != 32)
    return Unexpected(AppError::encryption("X25519 secret key wrong length"));
  const Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), 32));
  PublicKey out{};
  std::size_t length = out.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), out.data(), &length) != 1 || length != 32)
    return Unexpected(AppError::encryption("X25519: " + openssl_reason()));
  return out;
}

std::array<std::uint8_t, 64> both_keys(const PublicKey& requester, const PublicKey& approver) {
  std::array<std::uint8_t, 64> out{};
  std::copy(requester.begin(), requester.end(), out.begin());
  std::copy(approver.begin(), approver.end(), out.begin() + 32);
  return out;
}

std::span<const std::uint8_t> label_bytes(std::string_view label) {
  return {reinterpret_cast<const std::uint8_t*>(label.data()), label.size()};
}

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
  KeyPair pair{platform::SecretBytes(std::move(secret)), {}};
  auto public_key = public_of(pair.secret.bytes());
  if (!public_key) return Unexpected(std::move(public_key).error());
  pair.public_key = *public_key;
  return pair;
}

Expected<PublicKey, AppError> decode_public_key(std::string_view text) {
  auto bytes = base64_decode(text);
  if (!bytes)
    return Unexpected(AppError::validation("invalid base64 in public key: " + bytes.error()));
  if (bytes->size() != kPublicKeySize)
    return Unexpected(
        AppError::validation("public key must be 32 bytes, got " + std::to_string(bytes->size())));
  PublicKey key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

Expected<platform::SecretBytes, AppError> derive_pairing_key(
    std::span<const std::uint8_t> own_secret, const PublicKey& other_public,
    const PublicKey& requester_public, const PublicKey& approver_public) {
  const auto low_order = [] {
    ERR_clear_error();
    return AppError::encryption("invalid Diffie-Hellman shared secret: low order or zero");
  };
  if (own_secret.size() != 32)
    return Unexpected(AppError::encryption("X25519 secret key wrong length"));
  const Pkey own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, own_secret.data(), 32));
  const Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, other_public.data(), 32));
  if (!own || !peer) return Unexpected(AppError::encryption("X25519: " + openssl_reason()));
  const PkeyCtx exchange(EVP_PKEY_CTX_new(own.get(), nullptr));
  std::vector<std::uint8_t> shared(32);
  std::size_t shared_length = shared.size();
  // OpenSSL refuses an all-zero result (a low-order or zero public key) itself.
  if (!exchange || EVP_PKEY_derive_init(exchange.get()) != 1 ||
      EVP_PKEY_derive_set_peer(exchange.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(exchange.get(), shared.data(), &shared_length) != 1 || shared_length != 32)
    return Unexpected(low_order());
  const platform::SecretBytes shared_secret(std::move(shared));
  unsigned char zero = 0;
  for (const auto b : shared_secret.bytes()) zero |= b;
  if (zero == 0) return Unexpected(low_order());

  const auto salt = both_keys(requester_public, approver_public);
  const auto info = label_bytes(kPairingKeyLabel);
  const PkeyCtx hkdf(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
  std::vector<std::uint8_t> key(32);
  std::size_t key_length = key.size();
  if (!hkdf || EVP_PKEY_derive_init(hkdf.get()) != 1 ||
      EVP_PKEY_CTX_set_hkdf_md(hkdf.get(), EVP_sha256()) != 1 ||
      EVP_PKEY_CTX_set1_hkdf_salt(hkdf.get(), salt.data(), static_cast<int>(salt.size())) != 1 ||
      EVP_PKEY_CTX_set1_hkdf_key(hkdf.get(), shared_secret.bytes().data(), 32) != 1 ||
      EVP_PKEY_CTX_add1_hkdf_info(hkdf.get(), info.data(), static_cast<int>(info.size())) != 1 ||
      EVP_PKEY_derive(hkdf.get(), key.data(), &key_length) != 1 || key_length != 32) {
    OPENSSL_cleanse(key.data(), key.size());
    return Unexpected(AppError::encryption("HKDF: " + openssl_reason()));
  }
  return platform::SecretBytes(std::move(key));
}

Expected<SealedSeed, AppError> seal_seed_for_pairing(std::span<const std::uint8_t> seed,
                                                     const PublicKey& requester_public) {
  if (seed.size() != kSeedSize) return Unexpected(AppError::encryption("seed wrong length"));
  auto ephemeral = generate_keypair();
  if (!ephemeral) return Unexpected(std::move(ephemeral).error());
  auto key = derive_pairing_key(ephemeral->secret.bytes(), requester_public, requester_public,
                                ephemeral->public_key);
  if (!key) return Unexpected(std::move(key).error());
  const auto associated = both_keys(requester_public, ephemeral->public_key);
  std::vector<std::uint8_t> blob(kNonceBytes + kSeedSize + kTagBytes);
  if (RAND_bytes(blob.data(), static_cast<int>(kNonceBytes)) != 1)
    return Unexpected(AppError::encryption("the secure random source failed"));
  const CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->bytes().data(),
                                 blob.data()) != 1)
    return Unexpected(AppError::encryption("aes-gcm init: " + openssl_reason()));
  int out_length = 0;
  if (EVP_EncryptUpdate(ctx.get(), nullptr, &out_length, associated.data(),
                        static_cast<int>(associated.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), blob.data() + kNonceBytes, &out_length, seed.data(),
                        static_cast<int>(seed.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), blob.data() + kNonceBytes + kSeedSize, &out_length) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                          blob.data() + kNonceBytes + kSeedSize) != 1)
    return Unexpected(AppError::encryption("seal seed encrypt: " + openssl_reason()));
  return SealedSeed{base64_encode(blob), ephemeral->public_key};
}

Expected<platform::SecretBytes, AppError> open_sealed_seed_for_pairing(
    std::span<const std::uint8_t> requester_secret, const PublicKey& approver_public,
    std::string_view sealed, std::span<const std::uint8_t> expected_kcv) {
  auto blob = base64_decode(sealed);
  if (!blob)
    return Unexpected(AppError::validation("invalid base64 in sealed seed: " + blob.error()));
  if (blob->size() < kNonceBytes + kTagBytes)
    return Unexpected(AppError::validation("sealed seed payload is too short"));
  auto requester_public = public_of(requester_secret);
  if (!requester_public) return Unexpected(std::move(requester_public).error());
  auto key =
      derive_pairing_key(requester_secret, approver_public, *requester_public, approver_public);
  if (!key) return Unexpected(std::move(key).error());
  const auto associated = both_keys(*requester_public, approver_public);
  const std::size_t body = blob->size() - kNonceBytes - kTagBytes;
  std::vector<std::uint8_t> plain(body);
  const CipherCtx ctx(EVP_CIPHER_CTX_new());
  int out_length = 0;
  const bool opened =
      ctx &&
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->bytes().data(),
                         blob->data()) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &out_length, associated.data(),
                        static_cast<int>(associated.size())) == 1 &&
      EVP_DecryptUpdate(ctx.get(), plain.data(), &out_length, blob->data() + kNonceBytes,
                        static_cast<int>(body)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes),
                          blob->data() + kNonceBytes + body) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), plain.data() + out_length, &out_length) == 1;
  platform::SecretBytes seed(std::move(plain));
  if (!opened) {
    ERR_clear_error();
    return Unexpected(AppError::encryption("sealed seed AEAD decryption failed"));
  }
  if (seed.size() != kSeedSize)
    return Unexpected(
        AppError::encryption("decrypted seed has invalid length (expected 32 bytes)"));
  if (!verify_kcv(seed.bytes(), expected_kcv))
    return Unexpected(
        AppError::validation("pairing failed: decrypted seed does not match expected KCV"));
  return seed;
}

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

std::string compute_pairing_fingerprint(const PublicKey& public_key) {
  return bits_66_to_bip39_words(sha256_of({label_bytes(kFingerprintLabel), public_key}));
}

std::string compute_confirmation_words(const PublicKey& requester_public,
                                       const PublicKey& approver_public) {
  return bits_66_to_bip39_words(
      sha256_of({label_bytes(kConfirmationLabel), requester_public, approver_public}));
}

}  // namespace kelvo::sync::e2ee
