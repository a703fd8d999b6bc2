/*
 * Wraps the OpenSSL calls for X25519, HKDF-SHA-256 and AES-256-GCM in functions that check lengths
 * and return Expected. Handles belong to unique_ptr, so early returns free them, and chained calls
 * stop at the first failure. Secret outputs move into SecretBytes before success is tested, so a
 * failed run's buffer ends up there too. After a failed OpenSSL call the error queue is cleared,
 * so a leftover entry isn't taken for the cause of a later failure.
 */
#include "pairing_primitives.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <memory>
#include <string>

namespace kelvo::sync::e2ee::primitives {

namespace {

// The deleters here are stateless types, so the handles can be built from a raw pointer alone.
struct PrimitivePkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PrimitivePkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct PrimitiveCipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PrimitivePkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PrimitivePkeyCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, PrimitiveCipherCtxFree>;

// ERR_get_error takes the oldest queued entry, which is usually nearest the cause; the rest are
// discarded. Zero means that the queue was empty. ERR_error_string_n cuts the text to the buffer
// and terminates it.
std::string openssl_reason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "the cipher gave no reason";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// The queued error is thrown away, so a failed derivation and an all-zero result give the caller
// the same message.
AppError low_order_refusal() {
  ERR_clear_error();
  return AppError::encryption("invalid Diffie-Hellman shared secret: low order or zero");
}

}  // namespace

Expected<PublicKey, AppError> x25519_public_key(std::span<const std::uint8_t> secret) {
  if (secret.size() != 32)
    return Unexpected(AppError::encryption("X25519 secret key wrong length"));
  const Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), 32));
  PublicKey out{};
  // Goes in as the buffer size and comes back as the number of bytes written.
  std::size_t length = out.size();
  // The null test comes first, so a key that failed to load never reaches the next call.
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), out.data(), &length) != 1 || length != 32)
    return Unexpected(AppError::encryption("X25519: " + openssl_reason()));
  return out;
}

// Gives the same 32 bytes on both sides, whichever of the two secrets is used with the other
// side's public key. The result is raw key agreement output, which derive_pairing_key passes
// through HKDF before it serves as a cipher key.
Expected<platform::SecretBytes, AppError> x25519_shared_secret(
    std::span<const std::uint8_t> own_secret, std::span<const std::uint8_t, 32> peer_public) {
  if (own_secret.size() != 32)
    return Unexpected(AppError::encryption("X25519 secret key wrong length"));
  const Pkey own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, own_secret.data(), 32));
  const Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public.data(), 32));
  if (!own || !peer) return Unexpected(AppError::encryption("X25519: " + openssl_reason()));
  const PkeyCtx exchange(EVP_PKEY_CTX_new(own.get(), nullptr));
  std::vector<std::uint8_t> shared(32);
  std::size_t shared_length = shared.size();
  // OpenSSL refuses an all-zero result itself; the check below keeps the
  // refusal whatever the library does.
  const bool derived = exchange && EVP_PKEY_derive_init(exchange.get()) == 1 &&
                       EVP_PKEY_derive_set_peer(exchange.get(), peer.get()) == 1 &&
                       EVP_PKEY_derive(exchange.get(), shared.data(), &shared_length) == 1 &&
                       shared_length == 32;
  // The vector is moved from here on, so the zero check reads the bytes through `secret`.
  platform::SecretBytes secret(std::move(shared));
  if (!derived) return Unexpected(low_order_refusal());
  // ORs all the bytes together without an early exit, so the time doesn't depend on where the
  // first non-zero byte is.
  unsigned char any = 0;
  for (const auto b : secret.bytes()) any |= b;
  if (any == 0) return Unexpected(low_order_refusal());
  return secret;
}

// No mode is set, so OpenSSL runs extract and then expand. Salt and info aren't secret, but both
// sides must pass identical bytes to get the same key.
Expected<platform::SecretBytes, AppError> hkdf_sha256(std::span<const std::uint8_t> key,
                                                      std::span<const std::uint8_t> salt,
                                                      std::span<const std::uint8_t> info,
                                                      std::size_t length) {
  const PkeyCtx hkdf(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
  std::vector<std::uint8_t> out(length);
  std::size_t out_length = out.size();
  // The order is fixed: the context must be initialised before its parameters are set, and digest,
  // salt, key and info must be in place before the derive call.
  const bool derived =
      hkdf && EVP_PKEY_derive_init(hkdf.get()) == 1 &&
      EVP_PKEY_CTX_set_hkdf_md(hkdf.get(), EVP_sha256()) == 1 &&
      EVP_PKEY_CTX_set1_hkdf_salt(hkdf.get(), salt.data(), static_cast<int>(salt.size())) == 1 &&
      EVP_PKEY_CTX_set1_hkdf_key(hkdf.get(), key.data(), static_cast<int>(key.size())) == 1 &&
      EVP_PKEY_CTX_add1_hkdf_info(hkdf.get(), info.data(), static_cast<int>(info.size())) == 1 &&
      EVP_PKEY_derive(hkdf.get(), out.data(), &out_length) == 1 && out_length == length;
  platform::SecretBytes derived_key(std::move(out));
  if (!derived) return Unexpected(AppError::encryption("HKDF: " + openssl_reason()));
  return derived_key;
}

// Returns the ciphertext with the tag appended. GCM adds no padding, so a 32-byte seed gives 32 +
// 16 = 48 bytes. The caller must not use a nonce twice with the same key, since that breaks GCM's
// secrecy and its authentication.
Expected<std::vector<std::uint8_t>, AppError> aes256_gcm_seal(
    std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
    std::span<const std::uint8_t> associated, std::span<const std::uint8_t> plain) {
  // The nonce length isn't passed to OpenSSL, which assumes 12 bytes for GCM, so another length
  // has to be refused here.
  if (key.size() != 32 || nonce.size() != kGcmNonceBytes)
    return Unexpected(AppError::encryption("aes-gcm init: key must be 32 bytes and nonce 12"));
  const CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1)
    return Unexpected(AppError::encryption("aes-gcm init: " + openssl_reason()));
  std::vector<std::uint8_t> sealed(plain.size() + kGcmTagBytes);
  int out_length = 0;
  // A null output pointer marks the input as associated data, which has to go in before the plain
  // text. Finalising adds no bytes in GCM, and the tag can be read only after it, so both calls
  // may point just past the ciphertext.
  if (EVP_EncryptUpdate(ctx.get(), nullptr, &out_length, associated.data(),
                        static_cast<int>(associated.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), sealed.data(), &out_length, plain.data(),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), sealed.data() + plain.size(), &out_length) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagBytes),
                          sealed.data() + plain.size()) != 1)
    return Unexpected(AppError::encryption("seal seed encrypt: " + openssl_reason()));
  return sealed;
}

// Expects what aes256_gcm_seal returns, under the same key, nonce and associated data; a change in
// any of them makes the tag check fail.
Expected<platform::SecretBytes, AppError> aes256_gcm_open(std::span<const std::uint8_t> key,
                                                          std::span<const std::uint8_t> nonce,
                                                          std::span<const std::uint8_t> associated,
                                                          std::span<const std::uint8_t> sealed) {
  // One message covers all failures, so the caller can't tell a wrong key from altered data or a
  // bad length.
  const auto refused = [] {
    ERR_clear_error();
    return AppError::encryption("sealed seed AEAD decryption failed");
  };
  if (key.size() != 32 || nonce.size() != kGcmNonceBytes || sealed.size() < kGcmTagBytes)
    return Unexpected(refused());
  // Can't wrap below zero, since shorter input was refused above; 48 sealed bytes leave a body of
  // 32.
  const std::size_t body = sealed.size() - kGcmTagBytes;
  std::vector<std::uint8_t> plain(body);
  // The tag is set from a copy: the call takes a pointer to writable memory.
  std::array<std::uint8_t, kGcmTagBytes> tag{};
  std::copy(sealed.begin() + static_cast<std::ptrdiff_t>(body), sealed.end(), tag.begin());
  const CipherCtx ctx(EVP_CIPHER_CTX_new());
  int out_length = 0;
  int final_length = 0;
  // Decryption fills `plain` before the tag has been checked. EVP_DecryptFinal_ex makes that check
  // and needs the tag set beforehand, so the bytes count as authentic only when the whole chain
  // succeeds.
  const bool opened =
      ctx &&
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &out_length, associated.data(),
                        static_cast<int>(associated.size())) == 1 &&
      EVP_DecryptUpdate(ctx.get(), plain.data(), &out_length, sealed.data(),
                        static_cast<int>(body)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagBytes),
                          tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), plain.data() + out_length, &final_length) == 1;
  platform::SecretBytes opened_plain(std::move(plain));
  // On failure the unverified plain text stays inside this function and the caller gets just the
  // error.
  if (!opened) return Unexpected(refused());
  return opened_plain;
}

}  // namespace kelvo::sync::e2ee::primitives
