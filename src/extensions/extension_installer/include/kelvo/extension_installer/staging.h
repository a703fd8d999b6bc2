#pragma once
// The staging root an install or update builds its package in, beside the
// installed extensions, and the swap that puts the package live. Renames and
// removals go through FileOperations so tests can make each one fail.

#include <filesystem>
#include <memory>
#include <system_error>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"

namespace kelvo::extension_installer {

class FileOperations {
 public:
  virtual ~FileOperations() = default;
  virtual std::error_code rename(const std::filesystem::path& from,
                                 const std::filesystem::path& to) = 0;
  virtual std::error_code remove_all(const std::filesystem::path& target) = 0;
};

std::shared_ptr<FileOperations> real_file_operations();

// ".update-" and 6 letters and digits inside the extensions directory, with
// "package" and "backup" inside; removed with its content when dropped,
// unless preserved after a failed rollback.
class StagingRoot {
 public:
  static Expected<StagingRoot, AppError> create(const std::filesystem::path& extensions_dir,
                                                FileOperations& files);
  StagingRoot(StagingRoot&& other) noexcept;
  StagingRoot& operator=(StagingRoot&&) = delete;
  ~StagingRoot();

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path package() const { return path_ / "package"; }
  std::filesystem::path backup() const { return path_ / "backup"; }
  void preserve() { preserved_ = true; }

 private:
  StagingRoot(std::filesystem::path path, FileOperations& files)
      : path_(std::move(path)), files_(&files) {}

  std::filesystem::path path_;
  FileOperations* files_;
  bool preserved_ = false;
};

// Moves `live` to the backup, the package to `live`, and back on failure;
// the staging root is removed afterwards unless the rollback failed.
Expected<void, AppError> promote_update(FileOperations& files, const std::filesystem::path& live,
                                        StagingRoot& staging);

// For installs: the package straight to `live` when nothing is there, else promote_update.
Expected<void, AppError> swap_in(FileOperations& files, const std::filesystem::path& live,
                                 StagingRoot& staging);

}  // namespace kelvo::extension_installer
