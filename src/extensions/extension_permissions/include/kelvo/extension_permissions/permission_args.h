#pragma once
// The manifest's "permissionArgs" against its "permissions": the five
// permissions that take arguments ("fs:watch", "files:read",
// "shell:open-url", "network:secrets", "network:lan") must pair declaration
// and entry as each requires, and every value must be well formed. Checked
// in that order; the first failure is the answer.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"

namespace kelvo::extension_permissions {

// `permission_args` null when the manifest has none.
kelvo::Expected<void, kelvo::AppError> validate_permission_args(
    const std::optional<std::vector<std::string>>& permissions, const kelvo::Json* permission_args);

// One declared "fs:watch" pattern: not empty, no "..", a valid glob, and its
// literal prefix (after "~" expansion) inside `home` or "/tmp".
kelvo::Expected<void, kelvo::AppError> validate_manifest_pattern(std::string_view pattern,
                                                                 const std::filesystem::path& home);

}  // namespace kelvo::extension_permissions
