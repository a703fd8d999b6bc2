/*
 * Puts a checked package in place of the live folder by renames, with a way back if one fails.
 * StagingRoot creates a private folder beside the extensions and removes it when destroyed, unless
 * it was told to preserve it. swap_in renames the package straight in when nothing is live and
 * otherwise calls promote_update, which moves the old folder to a backup first. Callers fill
 * staging.package() before the swap and keep the root alive until it returns.
 */
#include "kelvo/extension_installer/staging.h"

#include <sys/stat.h>

#include <cerrno>
#include <random>

#include "kelvo/base/debug_form.h"
#include "kelvo/base/log.h"

namespace kelvo::extension_installer {

namespace {

namespace fs = std::filesystem;
// Log lines of the swap carry this name, not the installer's kLogSource.
constexpr std::string_view kStagingLogSource = "extension_updater";

class RealFileOperations final : public FileOperations {
 public:
  std::error_code rename(const fs::path& from, const fs::path& to) override {
    std::error_code error;
    fs::rename(from, to, error);
    return error;
  }
  std::error_code remove_all(const fs::path& target) override {
    std::error_code error;
    // A target that does not exist is no error, so cleanup may run after the folder has been moved
    // away.
    fs::remove_all(target, error);
    return error;
  }
};

std::string random_suffix() {
  static constexpr std::string_view kAlphabet =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string out;
  for (int i = 0; i < 6; ++i) out += kAlphabet[pick(generator)];
  return out;
}

Unexpected<AppError> platform_error(std::string message) {
  return Unexpected(AppError::platform(std::move(message)));
}

}  // namespace

std::shared_ptr<FileOperations> real_file_operations() {
  return std::make_shared<RealFileOperations>();
}

// The root keeps using files until its destructor runs, so files must outlive it.
Expected<StagingRoot, AppError> StagingRoot::create(const fs::path& extensions_dir,
                                                    FileOperations& files) {
  // mkdir fails on any existing entry, so a name is never shared.
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto path = extensions_dir / (".update-" + random_suffix());
    // The call both tests and claims the name, with access for the owner alone. Errors other than
    // a taken name end the attempts at once.
    if (::mkdir(path.c_str(), 0700) == 0) return StagingRoot(std::move(path), files);
    if (errno != EEXIST)
      return Unexpected(AppError::io(std::error_code(errno, std::generic_category())));
  }
  return Unexpected(AppError::io(std::make_error_code(std::errc::file_exists)));
}

// Emptying the other path leaves a single owner, so the moved-from object does not delete the
// folder.
StagingRoot::StagingRoot(StagingRoot&& other) noexcept
    : path_(std::exchange(other.path_, {})), files_(other.files_), preserved_(other.preserved_) {}

StagingRoot::~StagingRoot() {
  // The result is dropped because a destructor cannot report it.
  if (!path_.empty() && !preserved_) files_->remove_all(path_);
}

Expected<void, AppError> promote_update(FileOperations& files, const fs::path& live,
                                        StagingRoot& staging) {
  const auto package = staging.package();
  const auto backup = staging.backup();
  // If this first rename fails, the live folder is still in place and only the new package is
  // discarded.
  if (auto error = files.rename(live, backup)) {
    files.remove_all(package);
    return platform_error("Failed to move current extension to backup: " + error.message());
  }
  // Between the two renames no live folder exists, so a failure here must restore the backup
  // before returning.
  if (auto promote_error = files.rename(package, live)) {
    log_error(kStagingLogSource,
              "Failed to promote staging dir, rolling back: " + promote_error.message());
    if (auto rollback_error = files.rename(backup, live)) {
      // The backup is now the only copy of the old extension. Without this call the destructor
      // would delete it along with the root.
      staging.preserve();
      log_error(kStagingLogSource, "Rollback failed: " + rollback_error.message() +
                                       ". Preserved extension backup at " +
                                       debug_path(staging.path()));
      return platform_error("Failed to promote update: " + promote_error.message() +
                            "; rollback failed: " + rollback_error.message() +
                            ". Backup preserved at " + staging.path().string());
    }
    // The old version is live again, so only the package that could not be moved is dropped.
    files.remove_all(package);
    return platform_error("Failed to promote updated extension: " + promote_error.message());
  }
  // The new version is already live, so a leftover backup is only a warning. The root's destructor
  // tries to remove it once more.
  if (auto error = files.remove_all(backup))
    log_warn(kStagingLogSource, "Failed to remove backup directory: " + error.message());
  return {};
}

Expected<void, AppError> swap_in(FileOperations& files, const fs::path& live,
                                 StagingRoot& staging) {
  std::error_code error;
  // Does not follow links, so even a dangling link at the live path is moved to the backup.
  if (fs::exists(fs::symlink_status(live, error))) return promote_update(files, live, staging);
  if (auto failed = files.rename(staging.package(), live))
    return platform_error("Failed to move the extension into place: " + failed.message());
  return {};
}

}  // namespace kelvo::extension_installer
