#pragma once
// Globbing for extensions: the pattern is checked against the extension's
// permission and declared patterns, the tree below its literal prefix is
// walked depth first without entering or answering links, and the regular
// files that match and lie in scope are answered sorted and capped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/file_access/types.h"
#include "path_scope.h"

namespace kelvo::file_access {

inline constexpr std::uint64_t kGlobVisitLimit = 100'000;

kelvo::Expected<std::vector<FileGlobEntry>, kelvo::AppError> files_glob_entries_inner(
    const extension_permissions::ExtensionPermissionRegistry& registry,
    const std::string& extension_id, std::string_view pattern,
    const FileGlobEntriesOptions& options, const ScopeEnv& env, std::uint64_t visit_limit);

kelvo::Expected<std::vector<std::string>, kelvo::AppError> files_glob_inner(
    const extension_permissions::ExtensionPermissionRegistry& registry,
    const std::string& extension_id, std::string_view pattern,
    std::optional<std::uint32_t> max_results, const ScopeEnv& env, std::uint64_t visit_limit);

}  // namespace kelvo::file_access
