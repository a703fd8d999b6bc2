#include "atomic_install.h"

#include <unistd.h>

#include <string>
#include <system_error>

#include "kelvo/base/utf8.h"

namespace kelvo::runtimes {

namespace fs = std::filesystem;

namespace {

Unexpected<AppError> io_failure(const std::error_code& error) {
  return Unexpected(AppError::io(error));
}

bool exists_unfollowed(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(path, ignored));
}

}  // namespace

fs::path backup_path_for(const fs::path& final_dir) {
  fs::path directory = final_dir;
  // "r/bun/1.0.0/" names the same directory as "r/bun/1.0.0".
  if (!directory.has_filename() && directory.has_relative_path())
    directory = directory.parent_path();
  const auto name = directory.filename();
  const bool named = !name.empty() && name != "." && name != "..";
  const std::string backup_name =
      (named ? utf8::lossy(name.native()) : std::string()) + ".bak-" + std::to_string(::getpid());
  return named ? directory.parent_path() / backup_name : directory / backup_name;
}

Expected<void, AppError> install_atomically(extension_installer::FileOperations& files,
                                            const fs::path& staging, const fs::path& final_dir,
                                            const PopulateStep& populate) {
  // A failed install may have left its staging directory behind.
  if (exists_unfollowed(staging))
    if (const auto error = files.remove_all(staging)) return io_failure(error);

  std::error_code error;
  fs::create_directories(staging, error);
  Expected<void, AppError> populated =
      error ? Expected<void, AppError>(io_failure(error)) : populate(staging);
  if (!populated) {
    (void)files.remove_all(staging);  // the populate failure is the one to report
    return populated;
  }

  fs::create_directories(final_dir.parent_path(), error);
  if (error) return io_failure(error);

  const auto backup = backup_path_for(final_dir);
  const bool had_final = exists_unfollowed(final_dir);
  if (had_final)
    if (const auto moved = files.rename(final_dir, backup)) return io_failure(moved);

  if (const auto swapped = files.rename(staging, final_dir)) {
    // Put the previous version back; should that fail too, it survives as the backup.
    if (had_final) (void)files.rename(backup, final_dir);
    return io_failure(swapped);
  }
  if (had_final) (void)files.remove_all(backup);  // a leftover backup harms nothing
  return {};
}

}  // namespace kelvo::runtimes
