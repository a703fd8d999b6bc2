#pragma once
// Long-lived secret keys in named slots. Slot values are kept as padded
// standard Base64 text of their bytes; buffers that hold key material are
// overwritten with zeros when released. Implementations are shared between
// threads and keep no state of their own between calls.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"

namespace kelvo::platform {

inline constexpr std::string_view kKeyStoreService = "org.kelvo.app";
inline constexpr std::string_view kDataKeySlot = "data-encryption-v1";
inline constexpr std::string_view kSyncMasterSeedSlot = "sync-master-seed-v1";
// Seeds this device set aside instead of destroying them on the service's word.
inline constexpr std::string_view kSyncMasterSeedArchiveSlot = "sync-master-seed-archive-v1";
// The account service's session token.
inline constexpr std::string_view kSessionTokenSlot = "account-session-token-v1";
inline constexpr std::size_t kDataKeySize = 32;

// Bytes of key material of any length; zeroed when released.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes();

  std::span<const std::uint8_t> bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// The 32-byte local data key; zeroed when released.
class DataKey {
 public:
  explicit DataKey(const std::array<std::uint8_t, kDataKeySize>& bytes) : bytes_(bytes) {}
  DataKey(const DataKey&) = default;
  DataKey& operator=(const DataKey&) = default;
  ~DataKey();

  std::span<const std::uint8_t, kDataKeySize> bytes() const { return bytes_; }

 private:
  std::array<std::uint8_t, kDataKeySize> bytes_;
};

class KeyStore {
 public:
  virtual ~KeyStore() = default;
  // The key of the default slot; a new random key is made and stored when the
  // slot is empty.
  virtual Expected<DataKey, AppError> load_or_create() const = 0;
  virtual bool is_os_backed() const = 0;
  // Nothing when the slot is empty; any length otherwise (callers check it).
  virtual Expected<std::optional<SecretBytes>, AppError> read_slot(std::string_view slot) const = 0;
  virtual Expected<void, AppError> write_slot(std::string_view slot,
                                              std::span<const std::uint8_t> bytes) const = 0;
  // Deleting an empty slot succeeds.
  virtual Expected<void, AppError> delete_slot(std::string_view slot) const = 0;
};

// Decodes a stored data key: Base64 of exactly 32 bytes, nothing trimmed.
Expected<DataKey, AppError> decode_key(std::string_view text);

// Writes, reads back and compares every byte; on a mismatch the slot is
// deleted, never left half-trusted.
Expected<void, AppError> write_slot_with_read_back(const KeyStore& store, std::string_view slot,
                                                   std::span<const std::uint8_t> bytes);

// The loaded data key, kept as managed state for the whole run.
class KeystoreState {
 public:
  KeystoreState(DataKey key, bool os_backed) : key_(std::move(key)), os_backed_(os_backed) {}
  const DataKey& data_key() const { return key_; }
  bool is_os_backed() const { return os_backed_; }

 private:
  DataKey key_;
  bool os_backed_;
};

}  // namespace kelvo::platform
