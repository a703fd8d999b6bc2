#pragma once
// A text value sealed under a key derived from a password and a salt the
// caller keeps: "enc:aes256gcm:" + Base64(nonce ‖ ciphertext ‖ tag), the key
// Argon2id (v0x13, 64 MiB, 3 passes, 1 lane, 32 bytes), the cipher AES-256-GCM
// with a fresh 12-byte nonce per value and no associated data. Every error is
// AppError::encryption; keys and copies of passwords are wiped on every path.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"

namespace kelvo::password_encryption {

inline constexpr std::string_view kPrefix = "enc:aes256gcm:";
using Bytes = std::span<const std::uint8_t>;

// A 32-byte key, zeroed when destroyed or moved from.
class DerivedKey {
 public:
  DerivedKey() = default;
  DerivedKey(DerivedKey&& other) noexcept;
  DerivedKey& operator=(DerivedKey&& other) noexcept;
  DerivedKey(const DerivedKey&) = delete;
  DerivedKey& operator=(const DerivedKey&) = delete;
  ~DerivedKey();

  std::array<std::uint8_t, 32>& bytes() { return bytes_; }
  const std::array<std::uint8_t, 32>& bytes() const { return bytes_; }

 private:
  std::array<std::uint8_t, 32> bytes_{};
};

Bytes bytes_of(std::string_view text);

// Whether a string is one this format would try to open: at least 14 bytes
// beginning with the prefix.
bool has_prefix(std::string_view value);

Expected<DerivedKey, AppError> derive_key(Bytes password, Bytes salt);

// Many values under one password and salt: the key is derived once, at the
// first value that needs it (so malformed values are refused without any
// derivation), and wiped with the cipher. A failed derivation is reported for
// every value that needs the key.
class ValueCipher {
 public:
  ValueCipher(Bytes password, Bytes salt);
  ValueCipher(const ValueCipher&) = delete;
  ValueCipher& operator=(const ValueCipher&) = delete;
  ~ValueCipher();

  Expected<std::string, AppError> encrypt(std::string_view plaintext);
  Expected<std::string, AppError> decrypt(std::string_view encrypted);

 private:
  Expected<const DerivedKey*, AppError> key();

  std::vector<std::uint8_t> password_;
  std::vector<std::uint8_t> salt_;
  std::optional<Expected<DerivedKey, AppError>> key_;
};

Expected<std::string, AppError> encrypt_value(std::string_view plaintext, Bytes password,
                                              Bytes salt);
Expected<std::string, AppError> decrypt_value(std::string_view encrypted, Bytes password,
                                              Bytes salt);

}  // namespace kelvo::password_encryption
