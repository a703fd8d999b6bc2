#pragma once
// The KeyStore operations over a backend that only stores, reads and removes
// the Base64 text of a slot. Backends fill in the three raw operations; the
// encoding, key creation and error texts live here once.

#include <optional>
#include <string>

#include "kelvo/platform/key_store.h"
#include "kelvo/platform/platform_error.h"

namespace kelvo::platform {

class TextSlotKeyStore : public KeyStore {
 public:
  explicit TextSlotKeyStore(std::string default_slot = std::string(kDataKeySlot))
      : default_slot_(std::move(default_slot)) {}

  Expected<DataKey, AppError> load_or_create() const override;
  Expected<std::optional<SecretBytes>, AppError> read_slot(std::string_view slot) const override;
  Expected<void, AppError> write_slot(std::string_view slot,
                                      std::span<const std::uint8_t> bytes) const override;
  Expected<void, AppError> delete_slot(std::string_view slot) const override;

 protected:
  // The reason a slot cannot be addressed ("entry construction"), if any.
  virtual std::optional<std::string> check_slot(std::string_view slot) const = 0;
  // Each error is an OsApi error with the backend's description of the failure.
  virtual Expected<std::optional<std::string>, PlatformError> read_text(
      std::string_view slot) const = 0;
  virtual Expected<void, PlatformError> write_text(std::string_view slot,
                                                   const std::string& text) const = 0;
  virtual Expected<void, PlatformError> remove_text(std::string_view slot) const = 0;

 private:
  std::string default_slot_;
};

}  // namespace kelvo::platform
