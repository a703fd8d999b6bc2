/*
 * Holds a 32-byte key and limits how many copies of it stay in memory. A move copies the bytes and
 * wipes the source, and the destructor wipes the rest.
 */
#include "kelvo/storage/crypto/secret_key.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace kelvo::storage::crypto {

SecretKey32::SecretKey32(std::span<const std::uint8_t, 32> bytes) {
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

SecretKey32::SecretKey32(SecretKey32&& other) noexcept : bytes_(other.bytes_) {
  OPENSSL_cleanse(other.bytes_.data(), other.bytes_.size());
}

SecretKey32& SecretKey32::operator=(SecretKey32&& other) noexcept {
  // Without this test a self-move would erase the key.
  if (this != &other) {
    bytes_ = other.bytes_;
    OPENSSL_cleanse(other.bytes_.data(), other.bytes_.size());
  }
  return *this;
}

SecretKey32::~SecretKey32() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

}  // namespace kelvo::storage::crypto
