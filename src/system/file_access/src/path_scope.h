#pragma once
// The path gate of the file commands. Extension calls: the "files:read"
// permission, an absolute path, a declared pattern that covers it and no
// protected location, checked on the lexically normal path and again on the
// resolved one. Host calls: a lexical check that the path lies in home, app
// data or temp.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/file_access/host_directories.h"

namespace kelvo::extension_permissions {
class ExtensionPermissionRegistry;
}

namespace kelvo::file_access {

using Path = std::filesystem::path;

// Home as reported, and the protected application roots.
struct ScopeEnv {
  Path home;
  std::vector<Path> protected_roots;
};

struct Prechecked {
  Path normalized;
  std::vector<std::string> patterns;
};

kelvo::Expected<ScopeEnv, kelvo::AppError> extension_scope_env(const HostDirectories& dirs);

// Lexical: "." dropped, ".." pops a name (and is dropped above the root).
Path normalize_path(const Path& path);

// Canonical form, or the path as given when it cannot be resolved.
Path resolved_or_given(const Path& path);

kelvo::Expected<Prechecked, kelvo::AppError> validate_scoped_precheck(
    const extension_permissions::ExtensionPermissionRegistry& registry,
    const std::string& extension_id, std::string_view path, const ScopeEnv& env);

// Home and the protected roots resolved, to judge resolved paths by; taken
// once per call.
struct ResolvedScopeEnv {
  Path home;
  std::vector<Path> protected_roots;
};
ResolvedScopeEnv resolve_scope_env(const ScopeEnv& env);

kelvo::Expected<void, kelvo::AppError> validate_scoped_canonical(
    const Path& resolved, const std::vector<std::string>& patterns, const ResolvedScopeEnv& env);
kelvo::Expected<void, kelvo::AppError> validate_scoped_canonical(
    const Path& resolved, const std::vector<std::string>& patterns, const ScopeEnv& env);

kelvo::Expected<Path, kelvo::AppError> validate_scoped_entry(
    const extension_permissions::ExtensionPermissionRegistry& registry,
    const std::string& extension_id, std::string_view path, const ScopeEnv& env);

// An existing regular file; also hands back the declared patterns and the
// resolved roots, which the opener needs to judge what it opened.
struct ScopedFile {
  Path resolved;
  std::vector<std::string> patterns;
  ResolvedScopeEnv resolved_env;
};
kelvo::Expected<ScopedFile, kelvo::AppError> validate_scoped_path(
    const extension_permissions::ExtensionPermissionRegistry& registry,
    const std::string& extension_id, std::string_view path, const ScopeEnv& env);

// Where a path that may not exist would resolve: its existing part resolved,
// dangling links followed up to a chain of 16.
kelvo::Expected<Path, kelvo::AppError> resolve_missing_path_with_canonical_ancestor_depth(
    const Path& path, std::uint8_t depth);

kelvo::Expected<Path, kelvo::AppError> resolve_host_query_path(std::string_view path,
                                                               const HostDirectories& dirs);

kelvo::Expected<void, kelvo::AppError> validate_path_allowed(std::string_view path,
                                                             const HostDirectories& dirs);

// Whether `path` lies at or below `root`, by whole components, byte for byte.
bool inside_root(const Path& path, const Path& root);

// The "Access denied" refusal of the host checks, naming the text as given.
kelvo::AppError outside_host_roots(std::string_view path);

}  // namespace kelvo::file_access
