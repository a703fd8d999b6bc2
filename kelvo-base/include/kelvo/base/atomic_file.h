#pragma once
// Replacing a file so that a crash leaves either the old or the new content:
// write a temporary sibling, flush it to disk, rename it over the target.

#include <filesystem>
#include <string_view>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"

namespace kelvo {

// Creates the parent directory when missing. `mode` applies to a new file.
kelvo::Expected<void, kelvo::AppError> write_file_atomically(const std::filesystem::path& path,
                                                             std::string_view content,
                                                             unsigned mode = 0644);

}  // namespace kelvo
