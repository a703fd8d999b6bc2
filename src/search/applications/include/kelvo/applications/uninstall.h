#pragma once
// Uninstalling an application, conservatively: only the user's own desktop
// entries (regular files below $XDG_DATA_HOME/applications) go, together with
// the data folders the user confirmed, and everything goes to the Trash;
// nothing is deleted. Entries of system folders and of Flatpak or Snap are
// refused, and so is our own.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"

namespace kelvo::platform {
class Trash;
}

namespace kelvo::applications {

struct AppDataPath {
  std::string path;
  std::uint64_t size_bytes = 0;
  std::string category;
};
void to_json(kelvo::Json& out, const AppDataPath& entry);

struct UninstallScanResult {
  std::string app_path;
  std::uint64_t app_size_bytes = 0;
  std::vector<AppDataPath> data_paths;
  std::uint64_t total_bytes = 0;
};
void to_json(kelvo::Json& out, const UninstallScanResult& result);

// Where the user's things live. Empty folders are unknown.
struct UninstallEnvironment {
  std::optional<std::filesystem::path> home;
  std::filesystem::path data_home;    // $XDG_DATA_HOME
  std::filesystem::path cache_home;   // $XDG_CACHE_HOME
  std::filesystem::path config_home;  // $XDG_CONFIG_HOME
  std::filesystem::path state_home;   // $XDG_STATE_HOME
  // Our own folders (data, config, cache...): never trashed.
  std::vector<std::filesystem::path> own_folders;
  // Our executable: an entry starting it is ours.
  std::filesystem::path own_executable;
  std::vector<std::filesystem::path> program_path;  // $PATH, for the Exec program
};

// Adds the lengths of the regular files below `folder` to `total`
// (saturating); links are not followed and count nothing.
void dir_size_bytes(const std::filesystem::path& folder, std::uint64_t& total);

class Uninstaller {
 public:
  Uninstaller(UninstallEnvironment env, std::shared_ptr<platform::Trash> trash)
      : env_(std::move(env)), trash_(std::move(trash)) {}

  // The entry and the data it left under its desktop-file id and name.
  Expected<UninstallScanResult, AppError> scan(std::string_view path) const;

  // Moves the entry, then each acceptable data path, to the Trash. A data
  // path that fails its checks or its move is logged and skipped.
  Expected<void, AppError> uninstall(std::string_view path,
                                     const std::vector<std::string>& data_paths) const;

 private:
  UninstallEnvironment env_;
  std::shared_ptr<platform::Trash> trash_;
};

}  // namespace kelvo::applications
