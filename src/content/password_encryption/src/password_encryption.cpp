/*
 * Seals text under a password and opens it again. ValueCipher copies the password and salt,
 * derives the key at first use and keeps it. Encrypting goes from key() to seal; decrypting goes
 * through unwrap first, then key() and open_sealed, so the costly derivation comes after the cheap
 * format checks. encrypt_value and decrypt_value do the same with a cipher that lives for one
 * call.
 */
#include "kelvo/password_encryption/password_encryption.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "kelvo/base/base64.h"
#include "kelvo/base/secret_string.h"
#include "kelvo/base/utf8.h"

namespace kelvo::password_encryption {
namespace {

// The cost settings are not written into the sealed text. Changing this value, the passes or the
// lanes derives a different key from the same password, and values sealed before would no longer
// open.
constexpr std::uint32_t kMemoryKiB = 65536;
constexpr std::uint32_t kPasses = 3;
constexpr std::uint32_t kLanes = 1;
// GCM's default nonce length in OpenSSL, which is why no call sets the length. Another size would
// need one.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// Shared by a failed tag check and by data of an impossible size, since a wrong password and
// damaged data cannot be told apart by the tag.
constexpr std::string_view kWrongPassword = "Decryption failed \u2014 wrong password?";

AppError failure(std::string message) { return AppError::encryption(std::move(message)); }

std::string openssl_text() {
  // Takes the oldest error off this thread's queue. Zero means the queue was empty, as when the
  // size check refused the text before OpenSSL was called.
  const unsigned long code = ERR_get_error();
  if (code == 0) return "cipher error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// The library's own texts, with the one the callers rely on in small letters.
std::string argon2_text(int code) {
  if (code == ARGON2_SALT_TOO_SHORT) return "salt is too short";
  return argon2_error_message(code);
}

// Frees the context on each way out of seal and open_sealed; freeing also clears the key material
// it holds.
struct CipherFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

Expected<std::string, AppError> seal(std::string_view plaintext, const DerivedKey& key) {
  // Nonce, ciphertext and tag in one buffer. A text of 5 bytes takes 12 + 5 + 16 = 33 bytes, which
  // is 44 characters in Base64 and 58 with the prefix.
  std::vector<std::uint8_t> sealed(kNonceSize + plaintext.size() + kTagSize);
  // The nonce must be new for each value: using one twice under the same key breaks GCM's secrecy
  // and its tag.
  if (RAND_bytes(sealed.data(), static_cast<int>(kNonceSize)) != 1)
    return Unexpected(failure("Encryption failed: " + openssl_text()));
  Cipher ctx(EVP_CIPHER_CTX_new());
  int written = 0;
  int final_written = 0;
  // The chain stops at the first step that fails. The size check stands before the cast to int,
  // which would otherwise overflow, and the tag can be read only after the final step. GCM output
  // is as long as its input, so the tag's place follows from the plaintext size.
  const bool ok =
      ctx && plaintext.size() <= static_cast<std::size_t>(INT32_MAX) &&
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes().data(),
                         sealed.data()) == 1 &&
      EVP_EncryptUpdate(ctx.get(), sealed.data() + kNonceSize, &written,
                        reinterpret_cast<const unsigned char*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), sealed.data() + kNonceSize + written, &final_written) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          sealed.data() + kNonceSize + plaintext.size()) == 1;
  if (!ok) {
    OPENSSL_cleanse(sealed.data(), sealed.size());
    return Unexpected(failure("Encryption failed: " + openssl_text()));
  }
  std::string text(kPrefix);
  text += base64_encode(sealed);
  return text;
}

// Format, Base64 and length, in that order, before any key is needed.
Expected<std::vector<std::uint8_t>, AppError> unwrap(std::string_view encrypted) {
  if (!has_prefix(encrypted)) return Unexpected(failure("Invalid encrypted field format"));
  auto decoded = base64_decode(encrypted.substr(kPrefix.size()));
  if (!decoded) return Unexpected(failure("Base64 decode failed: " + decoded.error()));
  // Only the nonce is demanded here. A value of 20 decoded bytes passes, and open_sealed then
  // refuses it as a wrong password because it needs at least 28.
  if (decoded->size() < kNonceSize) return Unexpected(failure("Ciphertext too short"));
  return std::move(*decoded);
}

Expected<std::string, AppError> open_sealed(const std::vector<std::uint8_t>& sealed,
                                            const DerivedKey& key) {
  // The lower bound must come first: the sizes are unsigned, so the subtraction would wrap for a
  // shorter buffer.
  if (sealed.size() < kNonceSize + kTagSize ||
      sealed.size() - kNonceSize - kTagSize > static_cast<std::size_t>(INT32_MAX))
    return Unexpected(failure(std::string(kWrongPassword)));
  const std::size_t size = sealed.size() - kNonceSize - kTagSize;
  std::string plain(size, '\0');
  Cipher ctx(EVP_CIPHER_CTX_new());
  int written = 0;
  int final_written = 0;
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  std::array<std::uint8_t, kTagSize> tag{};
  // Copied because OpenSSL takes the tag through a non-const pointer and the input is const.
  std::copy(sealed.end() - kTagSize, sealed.end(), tag.begin());
  // The update step writes plaintext before it is authenticated; the final step is what compares
  // the tag, which has to be set by then. Nothing in the buffer may be used until the whole chain
  // has succeeded.
  const bool ok = ctx &&
                  EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes().data(),
                                     sealed.data()) == 1 &&
                  EVP_DecryptUpdate(ctx.get(), out, &written, sealed.data() + kNonceSize,
                                    static_cast<int>(size)) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                                      tag.data()) == 1 &&
                  EVP_DecryptFinal_ex(ctx.get(), out + written, &final_written) == 1;
  // Otherwise errors left by a failed opening would stay on the thread's queue, and a later
  // openssl_text would report them for another operation.
  ERR_clear_error();
  if (!ok) {
    wipe(plain);
    return Unexpected(failure(std::string(kWrongPassword)));
  }
  // The tag proves the bytes are those that were sealed, not that they are text, so this is
  // checked separately.
  if (!utf8::is_valid(plain)) {
    wipe(plain);
    return Unexpected(failure("UTF-8 decode failed: invalid UTF-8 sequence"));
  }
  return plain;
}

}  // namespace

// An array has no cheap move: the bytes are copied, and the source is then zeroed so that one copy
// remains.
DerivedKey::DerivedKey(DerivedKey&& other) noexcept : bytes_(other.bytes_) {
  OPENSSL_cleanse(other.bytes_.data(), other.bytes_.size());
}

DerivedKey& DerivedKey::operator=(DerivedKey&& other) noexcept {
  // Without this test a self-assignment would zero the key it is meant to keep.
  if (this != &other) {
    bytes_ = other.bytes_;
    OPENSSL_cleanse(other.bytes_.data(), other.bytes_.size());
  }
  return *this;
}

DerivedKey::~DerivedKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

Bytes bytes_of(std::string_view text) {
  // A view, not a copy: the text must outlive the returned span.
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool has_prefix(std::string_view value) { return value.starts_with(kPrefix); }

Expected<DerivedKey, AppError> derive_key(Bytes password, Bytes salt) {
  DerivedKey key;
  const int code =
      argon2id_hash_raw(kPasses, kMemoryKiB, kLanes, password.data(), password.size(), salt.data(),
                        salt.size(), key.bytes().data(), key.bytes().size());
  if (code != ARGON2_OK) return Unexpected(failure("Key derivation failed: " + argon2_text(code)));
  return key;
}

// Copied because the derivation is put off until the first use, when the caller's buffers may be
// gone.
ValueCipher::ValueCipher(Bytes password, Bytes salt)
    : password_(password.begin(), password.end()), salt_(salt.begin(), salt.end()) {}

ValueCipher::~ValueCipher() {
  // The key needs no line here: key_ is destroyed after this body, and DerivedKey zeroes itself.
  OPENSSL_cleanse(password_.data(), password_.size());
  OPENSSL_cleanse(salt_.data(), salt_.size());
}

Expected<const DerivedKey*, AppError> ValueCipher::key() {
  // A failure is stored like a key, so later values get the same error without a second
  // derivation. Nothing locks this, so one cipher must not be used from several threads at once.
  if (!key_) key_.emplace(derive_key(password_, salt_));
  // Copied, not moved, since the stored error has to serve later calls.
  if (!*key_) return Unexpected(key_->error());
  // Points into key_ and is valid as long as this cipher, which can be neither copied nor moved.
  return &**key_;
}

Expected<std::string, AppError> ValueCipher::encrypt(std::string_view plaintext) {
  auto derived = key();
  if (!derived) return Unexpected(std::move(derived).error());
  return seal(plaintext, **derived);
}

Expected<std::string, AppError> ValueCipher::decrypt(std::string_view encrypted) {
  auto sealed = unwrap(encrypted);
  if (!sealed) return Unexpected(std::move(sealed).error());
  auto derived = key();
  if (!derived) return Unexpected(std::move(derived).error());
  return open_sealed(*sealed, **derived);
}

Expected<std::string, AppError> encrypt_value(std::string_view plaintext, Bytes password,
                                              Bytes salt) {
  // Each call pays for a full derivation; for many values under one password and salt, a single
  // ValueCipher does it once.
  return ValueCipher(password, salt).encrypt(plaintext);
}

Expected<std::string, AppError> decrypt_value(std::string_view encrypted, Bytes password,
                                              Bytes salt) {
  return ValueCipher(password, salt).decrypt(encrypted);
}

}  // namespace kelvo::password_encryption
