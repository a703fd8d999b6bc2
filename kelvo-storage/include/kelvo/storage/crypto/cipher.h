#pragma once
// Field encryption of sensitive text columns. An encrypted field is the text
// "enc:v1:" followed by padded standard Base64 of nonce (12 bytes, fresh per
// call) ‖ AES-256-GCM ciphertext (as long as the UTF-8 plaintext) ‖ tag (16
// bytes), with no additional authenticated data. Both functions are pure apart
// from the nonce and safe on any thread; they keep nothing between calls.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "kelvo/base/expected.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo::storage::crypto::cipher {

inline constexpr std::string_view kPrefix = "enc:v1:";
inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

using DataKeyView = std::span<const std::uint8_t, kKeySize>;

// Errors are the Encryption variant.
Expected<std::string, StorageError> encrypt(std::string_view plaintext, DataKeyView key);
Expected<std::string, StorageError> decrypt(std::string_view field, DataKeyView key);

// encrypt() for many fields under one key, the key prepared once; each
// field still gets a fresh nonce. One thread at a time.
class Sealer {
 public:
  explicit Sealer(DataKeyView key);
  ~Sealer();
  Sealer(const Sealer&) = delete;
  Sealer& operator=(const Sealer&) = delete;

  Expected<std::string, StorageError> seal(std::string_view plaintext);

 private:
  struct Prepared;
  std::unique_ptr<Prepared> prepared_;
};

}  // namespace kelvo::storage::crypto::cipher
