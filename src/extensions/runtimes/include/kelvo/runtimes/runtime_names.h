#pragma once
// Runtime names and the installed layout under the runtimes root:
//   <root>/<name>/<version>/<name>
// where <version> is a semantic version as the catalog writes it. Only a
// checked name ever becomes a path component.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"

namespace kelvo::runtimes {

// Validation errors, checked in this order: "Runtime name cannot be empty"
// (empty after trimming white space), "Runtime name '{}' contains invalid
// characters" (".." anywhere), "Runtime name '{}' must be a single plain
// directory name" (a separator, or not one ordinary path component). A
// valid name is used as passed, white space included.
Expected<void, AppError> validate_runtime_name(std::string_view name);

// The executable's file name inside a version directory: the name itself.
std::string binary_file_name(std::string_view name);

// The executable of the newest version directory whose name is a semantic
// version; none when the name is invalid, nothing is installed, or that
// newest directory lacks the executable (older ones are never tried).
std::optional<std::filesystem::path> installed_binary_path(const std::filesystem::path& root,
                                                           std::string_view name);

}  // namespace kelvo::runtimes
