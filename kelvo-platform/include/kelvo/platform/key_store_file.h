#pragma once
// The Linux key store: there is no system keychain, so each slot is a 0600
// file (holding the slot's Base64 text) in a 0700 directory kept outside the
// application data directory, written atomically (temporary file, fsync,
// rename). is_os_backed answers false.

#include <filesystem>

#include "kelvo/platform/text_slot_key_store.h"

namespace kelvo::platform {

// $KELVO_KEY_STORE_DIR when set, else
// ${XDG_DATA_HOME:-$HOME/.local/share}/org.kelvo-keys/<service>.
// Nothing when neither the override nor a home directory is known.
std::optional<std::filesystem::path> default_key_store_directory(
    std::string_view service = kKeyStoreService);

class FileKeyStore final : public TextSlotKeyStore {
 public:
  // An empty directory makes every operation fail with "entry construction".
  explicit FileKeyStore(std::filesystem::path directory,
                        std::string default_slot = std::string(kDataKeySlot));

  bool is_os_backed() const override { return false; }
  const std::filesystem::path& directory() const { return directory_; }

 protected:
  std::optional<std::string> check_slot(std::string_view slot) const override;
  Expected<std::optional<std::string>, PlatformError> read_text(
      std::string_view slot) const override;
  Expected<void, PlatformError> write_text(std::string_view slot,
                                           const std::string& text) const override;
  Expected<void, PlatformError> remove_text(std::string_view slot) const override;

 private:
  std::filesystem::path directory_;
};

}  // namespace kelvo::platform
