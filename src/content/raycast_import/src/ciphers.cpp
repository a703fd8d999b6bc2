/*
 * Decrypts the two encrypted kinds of export with OpenSSL, each from a password. One path derives
 * its key with scrypt and checks an AES-256-GCM tag, so it can report by itself, with an empty
 * optional, that the data did not authenticate. The other hashes the password with SHA-256 and
 * runs AES-256-CBC, leaving it to the caller to judge the plaintext. Both keep the key in a struct
 * that wipes itself and the context in an owning pointer, so early returns clean up too.
 */
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/sha.h>

#include <array>
#include <memory>

#include "layers.h"

namespace kelvo::raycast_import {
namespace {

// The GCM tag is taken from the last 16 bytes of the input, after the ciphertext.
constexpr std::size_t kTagSize = 16;

// Takes the oldest queued error and then empties the queue, so a later failure does not report a
// leftover of this one.
std::string openssl_text() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

// A 32-byte key, zeroed when it goes.
struct Key {
  std::array<std::uint8_t, 32> bytes{};
  ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

Expected<void, AppError> scrypt(std::string_view password, ByteView salt, Key& key) {
  std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "SCRYPT", nullptr),
                                                        &EVP_KDF_free);
  if (!kdf) return Unexpected(AppError::encryption("Invalid scrypt parameters: " + openssl_text()));
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()),
                                                                &EVP_KDF_CTX_free);
  // The parameter list stores pointers to n, r and p, so they must live until the parameters are
  // set. They are part of the file format: other values give another key. With these, scrypt needs
  // about 128 * 8 * 16384 bytes, or 16 MiB.
  std::uint64_t n = 16384;
  std::uint32_t r = 8;
  std::uint32_t p = 1;
  // An empty salt or password still needs a valid pointer.
  static const std::uint8_t kNothing = 0;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(
          OSSL_KDF_PARAM_PASSWORD,
          password.empty() ? const_cast<std::uint8_t*>(&kNothing)
                           : reinterpret_cast<std::uint8_t*>(const_cast<char*>(password.data())),
          password.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                        salt.empty() ? const_cast<std::uint8_t*>(&kNothing)
                                                     : const_cast<std::uint8_t*>(salt.data()),
                                        salt.size()),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
      OSSL_PARAM_construct_end()};
  if (!ctx || EVP_KDF_CTX_set_params(ctx.get(), params) != 1)
    return Unexpected(AppError::encryption("Invalid scrypt parameters: " + openssl_text()));
  if (EVP_KDF_derive(ctx.get(), key.bytes.data(), key.bytes.size(), nullptr) != 1)
    return Unexpected(AppError::encryption("Key derivation failed: " + openssl_text()));
  return {};
}

}  // namespace

Expected<std::optional<ByteString>, AppError> decrypt_x_aes_gcm(ByteView input, ByteView iv,
                                                                ByteView salt,
                                                                std::string_view password) {
  Key key;
  if (auto derived = scrypt(password, salt, key); !derived)
    return Unexpected(std::move(derived).error());
  // 12 bytes is the GCM default; 16 works only because the length is set explicitly below.
  if (iv.size() != 12 && iv.size() != 16)
    return Unexpected(
        AppError::validation("Unsupported rayconfig IV length: " + std::to_string(iv.size())));
  // Input shorter than a tag cannot authenticate, so it gets the same answer as a failed tag.
  // Exactly 16 bytes passes and stands for an empty plaintext. The upper bound keeps the cast of
  // size to int in range.
  if (input.size() < kTagSize || input.size() - kTagSize > static_cast<std::size_t>(INT32_MAX))
    return std::optional<ByteString>();
  const std::size_t size = input.size() - kTagSize;
  Cipher ctx(EVP_CIPHER_CTX_new());
  // The cipher is chosen first without key or IV, because the IV length must be set before the IV
  // is loaded.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()),
                          nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), iv.data()) != 1)
    return Unexpected(AppError::encryption("Cipher init failed: " + openssl_text()));
  // The spare block also keeps the buffer from being empty when size is 0.
  ByteString plain(size + 16);
  std::array<std::uint8_t, kTagSize> tag{};
  std::copy(input.end() - kTagSize, input.end(), tag.begin());
  int written = 0;
  int final_written = 0;
  // The tag is compared only in the final call, so it must be set before that, and the bytes in
  // plain mean nothing until ok is true.
  const bool ok = EVP_DecryptUpdate(ctx.get(), plain.data(), &written, input.data(),
                                    static_cast<int>(size)) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                                      tag.data()) == 1 &&
                  EVP_DecryptFinal_ex(ctx.get(), plain.data() + written, &final_written) == 1;
  // A failed tag is an expected answer, so its queued errors are dropped here.
  ERR_clear_error();
  if (!ok) return std::optional<ByteString>();
  plain.resize(static_cast<std::size_t>(written + final_written));
  return std::optional<ByteString>(std::move(plain));
}

// The IV is passed as a bare pointer, so it must hold at least 16 bytes. The ciphertext must be
// whole 16-byte blocks, as the final call fails on a partial block when padding is off.
Expected<ByteString, AppError> decrypt_classic_cbc(ByteView iv, ByteView ciphertext,
                                                   std::string_view password) {
  Key key;
  // The digest is 32 bytes, just the size of an AES-256 key, so it is written straight into the
  // key.
  SHA256(reinterpret_cast<const unsigned char*>(password.data()), password.size(),
         key.bytes.data());
  Cipher ctx(EVP_CIPHER_CTX_new());
  if (!ctx || ciphertext.size() > static_cast<std::size_t>(INT32_MAX) ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.bytes.data(), iv.data()) != 1)
    return Unexpected(AppError::encryption("Cipher init failed: " + openssl_text()));
  // The padding is checked by the caller, which tells a wrong password by it.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  ByteString plain(ciphertext.size() + 16);
  int written = 0;
  int final_written = 0;
  if (EVP_DecryptUpdate(ctx.get(), plain.data(), &written, ciphertext.data(),
                        static_cast<int>(ciphertext.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), plain.data() + written, &final_written) != 1)
    return Unexpected(AppError::encryption("Cipher init failed: " + openssl_text()));
  plain.resize(static_cast<std::size_t>(written + final_written));
  return plain;
}

}  // namespace kelvo::raycast_import
