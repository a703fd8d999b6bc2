#pragma once
// Taking the runtime's executable out of an unpacked archive. The archive
// decides what lies in the extraction directory, links included, so the
// executable is opened below it without following a link at any step: a
// link named like it, pointing at a system file, is refused rather than
// installed.

#include <filesystem>
#include <string_view>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"

namespace kelvo::runtimes {

// Validation when the archive's executable path is absolute or has a ".."
// component.
Expected<void, AppError> check_path_in_archive(std::string_view path);

// Copies the regular file `relative` below `root` ("/"-separated) to
// `target`, creating its parent directories, with mode 0755. Io when a
// component is missing or a link, when it is no regular file, or when the
// copy fails.
Expected<void, AppError> copy_executable(const std::filesystem::path& root,
                                         std::string_view relative,
                                         const std::filesystem::path& target);

}  // namespace kelvo::runtimes
