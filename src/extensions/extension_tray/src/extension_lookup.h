#pragma once
// Where an extension's files live, for icons given inside its directory.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kelvo::host {
class ManagedState;
}

namespace kelvo::extension_tray {

class ExtensionDirLookup {
 public:
  virtual ~ExtensionDirLookup() = default;
  virtual std::optional<std::filesystem::path> base_dir(const std::string& extension_id) const = 0;
};

// Answers with the registry record's directory; nothing for an unknown id or
// while the registry is not (yet) registered, so it may be made before it.
class RegistryExtensionDirLookup final : public ExtensionDirLookup {
 public:
  explicit RegistryExtensionDirLookup(const host::ManagedState& app);
  std::optional<std::filesystem::path> base_dir(const std::string& extension_id) const override;

 private:
  const host::ManagedState& app_;
};

}  // namespace kelvo::extension_tray
