#include "kelvo/storage/crypto/hmac.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace kelvo::storage::crypto::hmac {

std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key,
                                         std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 32> out{};
  unsigned int length = 0;
  // HMAC() takes a null data pointer for empty input but not for an empty key.
  static const std::uint8_t kEmpty = 0;
  HMAC(EVP_sha256(), key.empty() ? &kEmpty : key.data(), static_cast<int>(key.size()),
       data.empty() ? &kEmpty : data.data(), data.size(), out.data(), &length);
  return out;
}

}  // namespace kelvo::storage::crypto::hmac
