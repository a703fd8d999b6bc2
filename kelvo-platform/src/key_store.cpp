#include "kelvo/platform/key_store.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "kelvo/base/base64.h"
#include "kelvo/base/utf8.h"
#include "kelvo/platform/text_slot_key_store.h"

namespace kelvo::platform {
namespace {

AppError key_error(std::string_view what, std::string_view detail) {
  return AppError::encryption(std::string(what) + ": " + std::string(detail));
}

void wipe(std::vector<std::uint8_t>& bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

}  // namespace

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
  other.bytes_.clear();
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe(bytes_);
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

SecretBytes::~SecretBytes() { wipe(bytes_); }

DataKey::~DataKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

Expected<DataKey, AppError> decode_key(std::string_view text) {
  auto decoded = base64_decode(text);
  if (!decoded) return Unexpected(key_error("keystore base64 decode", decoded.error()));
  SecretBytes bytes(std::move(*decoded));
  if (bytes.size() != kDataKeySize)
    return Unexpected(
        AppError::encryption("expected 32-byte key, got " + std::to_string(bytes.size())));
  std::array<std::uint8_t, kDataKeySize> key{};
  std::copy(bytes.bytes().begin(), bytes.bytes().end(), key.begin());
  DataKey result(key);
  OPENSSL_cleanse(key.data(), key.size());
  return result;
}

Expected<void, AppError> write_slot_with_read_back(const KeyStore& store, std::string_view slot,
                                                   std::span<const std::uint8_t> bytes) {
  if (auto written = store.write_slot(slot, bytes); !written) return written;
  auto read_back = store.read_slot(slot);
  if (!read_back) return Unexpected(std::move(read_back).error());
  bool same = read_back->has_value() && (*read_back)->size() == bytes.size();
  if (same) {
    std::uint8_t difference = 0;  // every byte is visited: no early exit
    const auto stored = (*read_back)->bytes();
    for (std::size_t i = 0; i < bytes.size(); ++i) difference |= stored[i] ^ bytes[i];
    same = difference == 0;
  }
  if (same) return {};
  (void)store.delete_slot(slot);
  return Unexpected(
      AppError::encryption("keystore write verification failed: read-back did not match"));
}

Expected<DataKey, AppError> TextSlotKeyStore::load_or_create() const {
  if (auto bad = check_slot(default_slot_))
    return Unexpected(key_error("keychain entry construction failed", *bad));
  auto text = read_text(default_slot_);
  if (!text) return Unexpected(key_error("keychain read failed", text.error().message()));
  if (text->has_value()) {
    auto key = decode_key(**text);
    OPENSSL_cleanse((*text)->data(), (*text)->size());
    return key;
  }
  std::array<std::uint8_t, kDataKeySize> fresh{};
  if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1)
    return Unexpected(key_error("keychain write failed", "the secure random source failed"));
  DataKey key(fresh);
  OPENSSL_cleanse(fresh.data(), fresh.size());
  std::string encoded = base64_encode(key.bytes());
  auto written = write_text(default_slot_, encoded);
  OPENSSL_cleanse(encoded.data(), encoded.size());
  if (!written) return Unexpected(key_error("keychain write failed", written.error().message()));
  return key;
}

Expected<std::optional<SecretBytes>, AppError> TextSlotKeyStore::read_slot(
    std::string_view slot) const {
  if (auto bad = check_slot(slot))
    return Unexpected(key_error("keychain entry construction failed", *bad));
  auto text = read_text(slot);
  if (!text) return Unexpected(key_error("keychain read failed", text.error().message()));
  if (!text->has_value()) return std::optional<SecretBytes>();
  auto decoded = base64_decode(utf8::trim_white_space(**text));
  OPENSSL_cleanse((*text)->data(), (*text)->size());
  if (!decoded) return Unexpected(key_error("keychain base64 decode", decoded.error()));
  return std::optional<SecretBytes>(SecretBytes(std::move(*decoded)));
}

Expected<void, AppError> TextSlotKeyStore::write_slot(std::string_view slot,
                                                      std::span<const std::uint8_t> bytes) const {
  if (auto bad = check_slot(slot))
    return Unexpected(key_error("keychain entry construction failed", *bad));
  std::string encoded = base64_encode(bytes);
  auto written = write_text(slot, encoded);
  OPENSSL_cleanse(encoded.data(), encoded.size());
  if (!written) return Unexpected(key_error("keychain write failed", written.error().message()));
  return {};
}

Expected<void, AppError> TextSlotKeyStore::delete_slot(std::string_view slot) const {
  if (auto bad = check_slot(slot))
    return Unexpected(key_error("keychain entry construction failed", *bad));
  if (auto removed = remove_text(slot); !removed)
    return Unexpected(key_error("keychain delete failed", removed.error().message()));
  return {};
}

}  // namespace kelvo::platform
