#include "matcher.h"

#include "kelvo/base/glob.h"
#include "kelvo/base/utf8.h"
#include "kelvo/extension_permissions/expand_tilde.h"

namespace kelvo::fs_watcher {

namespace {

constexpr glob::GlobOptions kDialect{.cross_separator = true, .fold_case = false, .braces = true};

bool lies_under(std::string_view path, std::string_view root) {
  if (!path.starts_with(root)) return false;
  return path.size() == root.size() || root.ends_with('/') || path[root.size()] == '/';
}

}  // namespace

Expected<void, AppError> paths_covered_by_patterns(const std::vector<std::string>& patterns,
                                                   const std::vector<std::string>& paths,
                                                   const std::filesystem::path& home) {
  if (patterns.empty())
    return Unexpected(AppError::validation("fs:watch: extension declared no fs:watch patterns"));
  std::vector<glob::Glob> globs;
  for (const auto& pattern : patterns) {
    const std::string expanded =
        utf8::lossy(extension_permissions::expand_tilde(pattern, home).string());
    auto compiled = glob::Glob::compile(expanded, kDialect);
    if (!compiled)
      return Unexpected(AppError::validation("fs:watch pattern '" + pattern +
                                             "' is not a valid glob: " + compiled.error()));
    globs.push_back(std::move(*compiled));
    if (expanded.size() > 3 && expanded.ends_with("/**"))
      if (auto folder = glob::Glob::compile(expanded.substr(0, expanded.size() - 3), kDialect))
        globs.push_back(std::move(*folder));
  }
  auto set = glob::GlobSet::build(globs);
  if (!set)
    return Unexpected(AppError::validation("fs:watch: failed to build glob set: " + set.error()));
  for (const auto& path : paths)
    if (!set->matches(path))
      return Unexpected(AppError::validation("fs:watch path '" + path +
                                             "' is not covered by any declared pattern"));
  return {};
}

std::vector<std::string> coalesce_to_roots(const std::vector<std::string>& changed,
                                           const std::vector<std::string>& roots) {
  std::vector<bool> marked(roots.size(), false);
  for (const auto& path : changed)
    for (std::size_t i = 0; i < roots.size(); ++i)
      if (lies_under(path, roots[i])) {
        marked[i] = true;
        break;
      }
  std::vector<std::string> result;
  for (std::size_t i = 0; i < roots.size(); ++i)
    if (marked[i]) result.push_back(roots[i]);
  return result;
}

}  // namespace kelvo::fs_watcher
