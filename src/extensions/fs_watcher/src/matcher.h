#pragma once
// Which paths an extension's declared "fs:watch" patterns cover, and which
// watched roots a batch of changes fell under.
//
// Patterns: "*" and "?" also match "/", "**" any number of components,
// "[...]" classes, {a,b} alternatives, "\" escapes; case-sensitive, over the
// whole path. A pattern ending in "/**" covers its folder itself too.

#include <filesystem>
#include <string>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"

namespace kelvo::fs_watcher {

// Every path must match at least one pattern (each expanded against `home`).
Expected<void, AppError> paths_covered_by_patterns(const std::vector<std::string>& patterns,
                                                   const std::vector<std::string>& paths,
                                                   const std::filesystem::path& home);

// The roots, in their order, under which (component-wise, the root itself
// included) a changed path lies; each changed path marks its first root only.
std::vector<std::string> coalesce_to_roots(const std::vector<std::string>& changed,
                                           const std::vector<std::string>& roots);

}  // namespace kelvo::fs_watcher
