#include "kelvo/storage/crypto/cipher.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "kelvo/base/base64.h"
#include "kelvo/base/utf8.h"

namespace kelvo::storage::crypto::cipher {
namespace {

struct ContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const {
    EVP_CIPHER_CTX_free(ctx);
  }  // cleanses the key schedule
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextFree>;

constexpr std::size_t kMaxFieldBytes = 1u << 30;
constexpr std::string_view kTampered = "Decryption failed \u2014 wrong key or tampered ciphertext";

std::string openssl_error_text() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "the cipher reported no reason";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

StorageError failure(std::string text) { return StorageError::encryption(std::move(text)); }

// Describes the first invalid UTF-8 sequence.
std::string utf8_error_text(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto point = utf8::decode(text, at);
    if (!point) return "invalid UTF-8 sequence at byte " + std::to_string(at);
    at += point->length;
  }
  return "invalid UTF-8";
}

// A decryption context per thread with its key schedule set: reading a
// history decrypts hundreds of thousands of short fields, and setting up
// AES-GCM for a key costs about as much as opening one of them. The key is
// kept beside it to tell when another key arrives; both are wiped when the
// thread ends.
class ThreadOpener {
 public:
  ~ThreadOpener() { OPENSSL_cleanse(key_.data(), key_.size()); }

  // The context with `key` set, ready for a nonce; null when it cannot be set up.
  EVP_CIPHER_CTX* for_key(DataKeyView key) {
    if (ready_ && std::equal(key.begin(), key.end(), key_.begin())) return ctx_.get();
    ready_ = false;
    if (!ctx_) ctx_.reset(EVP_CIPHER_CTX_new());
    if (!ctx_ ||
        EVP_DecryptInit_ex(ctx_.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize),
                            nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx_.get(), nullptr, nullptr, key.data(), nullptr) != 1)
      return nullptr;
    std::copy(key.begin(), key.end(), key_.begin());
    ready_ = true;
    return ctx_.get();
  }
  // After a failure the context is set up afresh, whatever state it was left in.
  void reset() { ready_ = false; }

 private:
  Context ctx_;
  std::array<std::uint8_t, kKeySize> key_{};
  bool ready_ = false;
};

ThreadOpener& thread_opener() {
  thread_local ThreadOpener opener;
  return opener;
}

}  // namespace

struct Sealer::Prepared {
  Context ctx;
  bool ready = false;  // the cipher and the key are set
  // Nonces drawn ahead from the random generator, one taken per field: a
  // draw per many fields instead of one each. Draws grow from one nonce, so
  // a single field costs no more than before.
  std::vector<std::uint8_t> nonces;
  std::size_t next_nonce = 0;
  std::size_t draw = 1;              // nonces in the next draw
  std::vector<std::uint8_t> sealed;  // reused for each field

  bool take_nonce(std::uint8_t* out) {
    constexpr std::size_t kMostDrawn = 256;
    if (next_nonce == nonces.size()) {
      nonces.resize(draw * kNonceSize);
      next_nonce = 0;
      if (RAND_bytes(nonces.data(), static_cast<int>(nonces.size())) != 1) {
        nonces.clear();
        return false;
      }
      draw = std::min(draw * 2, kMostDrawn);
    }
    std::copy_n(nonces.data() + next_nonce, kNonceSize, out);
    next_nonce += kNonceSize;
    return true;
  }
};

Sealer::Sealer(DataKeyView key) : prepared_(std::make_unique<Prepared>()) {
  prepared_->ctx.reset(EVP_CIPHER_CTX_new());
  prepared_->ready =
      prepared_->ctx &&
      EVP_EncryptInit_ex(prepared_->ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(prepared_->ctx.get(), EVP_CTRL_GCM_SET_IVLEN,
                          static_cast<int>(kNonceSize), nullptr) == 1 &&
      EVP_EncryptInit_ex(prepared_->ctx.get(), nullptr, nullptr, key.data(), nullptr) == 1;
}

Sealer::~Sealer() = default;

Expected<std::string, StorageError> Sealer::seal(std::string_view plaintext) {
  const auto encryption_failed = [] {
    return Unexpected(failure("Encryption failed: " + openssl_error_text()));
  };
  // The cipher takes one int-sized update; fields are far smaller than that.
  if (plaintext.size() > kMaxFieldBytes)
    return Unexpected(failure("Encryption failed: the text is too large"));
  if (!prepared_->ready) return encryption_failed();
  EVP_CIPHER_CTX* ctx = prepared_->ctx.get();
  auto& sealed = prepared_->sealed;
  sealed.resize(kNonceSize + plaintext.size() + kTagSize);
  if (!prepared_->take_nonce(sealed.data())) return encryption_failed();
  // A new nonce restarts the cipher; the key schedule stays.
  if (EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, sealed.data()) != 1)
    return encryption_failed();
  int written = 0;
  if (!plaintext.empty() &&
      EVP_EncryptUpdate(ctx, sealed.data() + kNonceSize, &written,
                        reinterpret_cast<const unsigned char*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) != 1)
    return encryption_failed();
  int final_written = 0;
  if (EVP_EncryptFinal_ex(ctx, sealed.data() + kNonceSize + written, &final_written) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          sealed.data() + kNonceSize + plaintext.size()) != 1)
    return encryption_failed();
  std::string field(kPrefix);
  field += base64_encode(sealed);
  return field;
}

Expected<std::string, StorageError> encrypt(std::string_view plaintext, DataKeyView key) {
  return Sealer(key).seal(plaintext);
}

Expected<std::string, StorageError> decrypt(std::string_view field, DataKeyView key) {
  if (field.size() < kPrefix.size() || field.substr(0, kPrefix.size()) != kPrefix)
    return Unexpected(failure("Missing enc:v1: prefix"));
  auto sealed = base64_decode(field.substr(kPrefix.size()));
  if (!sealed) return Unexpected(failure("Base64 decode failed: " + sealed.error()));
  if (sealed->size() < kNonceSize) return Unexpected(failure("Ciphertext too short"));
  // Between 12 and 27 bytes there is no room for the tag: it cannot verify.
  if (sealed->size() < kNonceSize + kTagSize) return Unexpected(failure(std::string(kTampered)));

  const std::size_t text_size = sealed->size() - kNonceSize - kTagSize;
  if (text_size > kMaxFieldBytes) return Unexpected(failure(std::string(kTampered)));
  const std::uint8_t* nonce = sealed->data();
  const std::uint8_t* ciphertext = nonce + kNonceSize;
  std::uint8_t* tag = sealed->data() + kNonceSize + text_size;

  ThreadOpener& opener = thread_opener();
  EVP_CIPHER_CTX* ctx = opener.for_key(key);
  std::string plaintext(text_size, '\0');
  const auto tampered = [&] {
    OPENSSL_cleanse(plaintext.data(), plaintext.size());
    ERR_clear_error();
    opener.reset();
    return Unexpected(failure(std::string(kTampered)));
  };
  // A new nonce restarts the cipher; the key schedule stays.
  if (!ctx || EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce) != 1) return tampered();
  int written = 0;
  if (text_size > 0 && EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plaintext.data()),
                                         &written, ciphertext, static_cast<int>(text_size)) != 1)
    return tampered();
  int final_written = 0;
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) != 1 ||
      EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plaintext.data()) + written,
                          &final_written) != 1)
    return tampered();
  if (!utf8::is_valid(plaintext)) {
    auto text = "UTF-8 decode failed: " + utf8_error_text(plaintext);
    OPENSSL_cleanse(plaintext.data(), plaintext.size());
    return Unexpected(failure(std::move(text)));
  }
  return plaintext;
}

}  // namespace kelvo::storage::crypto::cipher
