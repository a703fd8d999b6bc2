#pragma once
// File access for the front end and extensions: scoped, bounded reads,
// existence checks, globbing and read-only database queries for extensions
// (a null extension id is a call of the host windows), and plain reads and
// writes for the host windows. Every call judges its path afresh; nothing is
// cached between calls. Each operation blocks on the file system: commands
// run it on `blocking()`.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"
#include "kelvo/extension_permissions/extension_roots.h"
#include "kelvo/file_access/host_directories.h"
#include "kelvo/file_access/types.h"

namespace kelvo::host {
class ManagedState;
struct InstallEnv;
class TaskExecutor;
}  // namespace kelvo::host
namespace kelvo::extension_permissions {
class ExtensionPermissionRegistry;
}
namespace kelvo::platform {
class Trash;
}

namespace kelvo::file_access {

using ExtensionId = std::optional<std::string>;

class FileAccess final : public extension_permissions::ExtensionRootsSource {
 public:
  FileAccess(HostDirectories directories, host::TaskExecutor& blocking,
             std::shared_ptr<platform::Trash> trash);

  const HostDirectories& directories() const { return directories_; }
  host::TaskExecutor& blocking() const { return blocking_; }

  using Registry = extension_permissions::ExtensionPermissionRegistry;

  kelvo::Expected<bool, kelvo::AppError> exists(const Registry& registry,
                                                const ExtensionId& extension,
                                                std::string_view path) const;
  kelvo::Expected<std::string, kelvo::AppError> read_text(
      const Registry& registry, const ExtensionId& extension, std::string_view path,
      std::optional<std::uint32_t> max_bytes) const;
  kelvo::Expected<FileChunk, kelvo::AppError> read_range(const Registry& registry,
                                                         const ExtensionId& extension,
                                                         std::string_view path,
                                                         const FileReadRangeOptions& options) const;
  // The rows as a JSON array of objects.
  kelvo::Expected<kelvo::Json, kelvo::AppError> query(const Registry& registry,
                                                      const ExtensionId& extension,
                                                      std::string_view path, std::string_view sql,
                                                      const kelvo::Json& params) const;
  kelvo::Expected<std::vector<FileGlobEntry>, kelvo::AppError> glob_entries(
      const Registry& registry, const std::string& extension, std::string_view pattern,
      const FileGlobEntriesOptions& options) const;
  kelvo::Expected<std::vector<std::string>, kelvo::AppError> glob(
      const Registry& registry, const std::string& extension, std::string_view pattern,
      std::optional<std::uint32_t> max_results) const;

  // The path a picture of the file may be made from, once the path passed its
  // checks: for the host the text as sent; for an extension the resolved path,
  // a file or folder for an icon, a regular file for a thumbnail. Nothing is
  // read from the file itself.
  kelvo::Expected<std::filesystem::path, kelvo::AppError> icon_source(const Registry& registry,
                                                                      const ExtensionId& extension,
                                                                      std::string_view path) const;
  kelvo::Expected<std::filesystem::path, kelvo::AppError> thumbnail_source(
      const Registry& registry, const ExtensionId& extension, std::string_view path) const;

  // Host windows only.
  kelvo::Expected<void, kelvo::AppError> mkdir_absolute(std::string_view path) const;
  kelvo::Expected<std::optional<std::string>, kelvo::AppError> read_text_preview(
      std::string_view path, std::optional<std::uint32_t> max_bytes) const;
  kelvo::Expected<std::string, kelvo::AppError> read_text_file_absolute(
      std::string_view path) const;
  kelvo::Expected<void, kelvo::AppError> write_file_absolute(std::string_view path,
                                                             std::string_view content) const;
  // Into the Trash; only items inside home, and none in a protected location.
  kelvo::Expected<void, kelvo::AppError> trash_path(std::string_view path) const;

  // Home and the application's own directories, which no extension reaches;
  // an error when home is unknown.
  using ExtensionRoots = extension_permissions::ExtensionRoots;
  kelvo::Expected<ExtensionRoots, kelvo::AppError> extension_roots() const override;

  // Runs after an extension path passed its checks and before it is opened.
  void set_before_open_hook_for_testing(std::function<void(const std::filesystem::path&)> hook) {
    before_open_ = std::move(hook);
  }

 private:
  HostDirectories directories_;
  host::TaskExecutor& blocking_;
  std::shared_ptr<platform::Trash> trash_;
  std::function<void(const std::filesystem::path&)> before_open_;
};

// The largest dimension of a thumbnail: 256 by default, else within 16..512.
std::uint32_t thumbnail_dimension(std::optional<std::uint32_t> max_dim);

// Registers FileAccess, also as the ExtensionRootsSource; the user's home is
// the host::UserHome the application manages, when known.
void install(host::ManagedState& registry, const host::InstallEnv& env);

// Registers the platform's QuickLook over the preview panel the application
// manages, else the desktop's previewer on the session bus, else none.
namespace quick_look {
void install(host::ManagedState& registry, const host::InstallEnv& env);
}

}  // namespace kelvo::file_access
