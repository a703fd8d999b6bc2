#pragma once
// Replacing one runtime version directory as a whole: a staging directory is
// filled first, then swapped in with the old one kept as a backup until the
// swap has succeeded. Renames and removals go through FileOperations so
// tests can make each one fail.

#include <filesystem>
#include <functional>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/extension_installer/staging.h"

namespace kelvo::runtimes {

// Fills the staging directory it is given.
using PopulateStep = std::function<Expected<void, AppError>(const std::filesystem::path& staging)>;

// "<final>.bak-<pid>" beside `final_dir` (its last component in lossy UTF-8).
std::filesystem::path backup_path_for(const std::filesystem::path& final_dir);

// Removes a leftover staging directory, fills a new one, moves an existing
// final directory to its backup, renames staging to final and drops the
// backup; a failed swap puts the backup back. Io errors, or the step's own.
Expected<void, AppError> install_atomically(extension_installer::FileOperations& files,
                                            const std::filesystem::path& staging,
                                            const std::filesystem::path& final_dir,
                                            const PopulateStep& populate);

}  // namespace kelvo::runtimes
