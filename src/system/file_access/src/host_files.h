#pragma once
// Plain file operations of the launcher's own windows on absolute paths in
// home, app data or temp. Writes also resolve the deepest existing ancestor
// of the target, so a link under home cannot carry a write elsewhere, and
// replace files atomically.

#include <optional>
#include <string>
#include <string_view>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/file_access/host_directories.h"

namespace kelvo::file_access {

kelvo::Expected<void, kelvo::AppError> mkdir_absolute(std::string_view path,
                                                      const HostDirectories& dirs);

kelvo::Expected<std::optional<std::string>, kelvo::AppError> read_text_preview(
    std::string_view path, std::optional<std::uint32_t> max_bytes, const HostDirectories& dirs);

kelvo::Expected<std::string, kelvo::AppError> read_text_file_absolute(std::string_view path,
                                                                      const HostDirectories& dirs);

kelvo::Expected<void, kelvo::AppError> write_file_absolute(std::string_view path,
                                                           std::string_view content,
                                                           const HostDirectories& dirs);

}  // namespace kelvo::file_access
