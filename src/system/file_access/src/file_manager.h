#pragma once
// What the host's file manager actions may act on.

#include <filesystem>
#include <string_view>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"

namespace kelvo::file_access {

// The exact item to move to the Trash: its parent resolved, its own name
// kept (a link is moved itself), inside the resolved home directory but not
// home itself, and in no protected location.
kelvo::Expected<std::filesystem::path, kelvo::AppError> validate_trash_path(
    std::string_view path, const std::filesystem::path& home,
    const std::vector<std::filesystem::path>& protected_roots);

}  // namespace kelvo::file_access
