/*
 * Decides which paths may be read, for extensions by their declared patterns and protected roots,
 * and for the host by home, app data and temp. An extension's path is judged twice: first as
 * normalized text, then in canonical form, because a link inside the scope can lead out of it. The
 * patterns read in the first check travel with the path to the second, so both use the same
 * declarations. Failures come back as AppError values, and the first failing check decides which
 * one.
 */
#include "path_scope.h"

#include <sys/stat.h>

#include <system_error>

#include "kelvo/extension_permissions/files_scope.h"
#include "kelvo/extension_permissions/permission_registry.h"

namespace kelvo::file_access {

namespace fs = std::filesystem;
namespace files_scope = extensions::files_scope;

namespace {

// Names both the permission that is checked and the one whose arguments hold the path patterns.
constexpr std::string_view kFilesRead = "files:read";
constexpr std::string_view kLegacyDataFolder = "org.kelvo.app";

kelvo::AppError unknown_home() {
  return kelvo::AppError::other("Cannot resolve home dir: unknown path");
}

bool is_not_found(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory;
}

kelvo::AppError not_accessible(const Path& path, const std::error_code& error) {
  return kelvo::AppError::validation("files:read path '" + path.string() +
                                     "' is not accessible: " + error.message());
}

// A NUL would cut the path short where the system sees it, after the checks
// saw all of it.
bool holds_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

}  // namespace

// Compares whole components, not characters: '/home/ab' is not inside '/home/a'. The root counts
// as inside itself, and the empty part a trailing slash leaves is skipped on both sides.
bool inside_root(const Path& path, const Path& root) {
  auto p = path.begin();
  for (const auto& part : root) {
    if (part.empty()) continue;
    while (p != path.end() && p->empty()) ++p;
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return true;
}

kelvo::AppError outside_host_roots(std::string_view path) {
  return kelvo::AppError::other("Access denied: '" + std::string(path) +
                                "' is outside the allowed directories (home, app data, or temp)");
}

// Works on the text alone: '/a/./b/../c' becomes '/a/c', and a '..' with nothing before it to
// remove is dropped, so '/../x' becomes '/x'. Where 'b' is a link, the kernel may read 'b/..'
// differently, which is why scoped paths are resolved and judged again afterwards.
Path normalize_path(const Path& path) {
  std::vector<Path> stack;
  for (const auto& part : path) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!stack.empty() && stack.back() != "/" && stack.back() != "..") stack.pop_back();
      continue;
    }
    stack.push_back(part);
  }
  Path out;
  for (const auto& part : stack) out /= part;
  return out;
}

// A folder that cannot be resolved, such as one not created yet, keeps its given spelling, so it
// still takes part in comparisons.
Path resolved_or_given(const Path& path) {
  std::error_code error;
  auto resolved = fs::canonical(path, error);
  return error ? path : resolved;
}

// Builds what the scope checks compare against: the home folder, and app data, the legacy folder
// and the own directories as protected roots. It fails without a home.
kelvo::Expected<ScopeEnv, kelvo::AppError> extension_scope_env(const HostDirectories& dirs) {
  if (!dirs.home) return kelvo::Unexpected(unknown_home());
  ScopeEnv env{*dirs.home, {normalize_path(dirs.app_data)}};
  if (dirs.app_data.has_parent_path()) {
    // A sibling of app data: with '/home/u/share/x' it is '/home/u/share/org.kelvo.app'. It is
    // protected only if it exists when the environment is built.
    const auto legacy = dirs.app_data.parent_path() / kLegacyDataFolder;
    struct stat info {};
    if (::stat(legacy.c_str(), &info) == 0) env.protected_roots.push_back(normalize_path(legacy));
  }
  for (const auto& own : dirs.own_directories) env.protected_roots.push_back(normalize_path(own));
  return env;
}

// The textual half of the check. The permission comes first, so an extension without it learns
// nothing about its path. The result carries the normalized path, and that is the text to resolve
// later; resolving the raw input could reach a place that was not judged.
kelvo::Expected<Prechecked, kelvo::AppError> validate_scoped_precheck(
    const extensions::ExtensionPermissionRegistry& registry, const std::string& extension_id,
    std::string_view path, const ScopeEnv& env) {
  if (auto allowed = registry.check(extension_id, kFilesRead); !allowed)
    return kelvo::Unexpected(std::move(allowed).error());
  if (!Path(path).is_absolute())
    return kelvo::Unexpected(kelvo::AppError::validation(
        "files:read path must be absolute, got: '" + std::string(path) + "'"));
  if (holds_nul(path))
    return kelvo::Unexpected(
        kelvo::AppError::validation("files:read path must not contain a NUL byte"));
  Prechecked out{normalize_path(Path(path)), {}};
  auto patterns = registry.string_array_args(extension_id, kFilesRead);
  if (!patterns) return kelvo::Unexpected(std::move(patterns).error());
  out.patterns = std::move(patterns).value();
  if (auto covered = files_scope::path_covered_by_patterns(out.patterns, out.normalized, env.home);
      !covered)
    return kelvo::Unexpected(std::move(covered).error());
  // Coverage alone is not enough: a declared pattern that takes in a protected root does not open
  // it.
  if (auto denied = files_scope::check_path_denied(out.normalized, env.home, env.protected_roots);
      !denied)
    return kelvo::Unexpected(std::move(denied).error());
  return out;
}

kelvo::Expected<void, kelvo::AppError> validate_scoped_canonical(
    const Path& resolved, const std::vector<std::string>& patterns, const ScopeEnv& env) {
  // Home and roots must be resolved like the path itself. If '/home/u' is a link to '/data/u', a
  // resolved file reads '/data/u/x' and would match neither a pattern nor a root still spelled
  // '/home/u'.
  const Path home = resolved_or_given(env.home);
  std::vector<Path> roots;
  roots.reserve(env.protected_roots.size());
  for (const auto& root : env.protected_roots) roots.push_back(resolved_or_given(root));
  if (auto denied = files_scope::check_path_denied(resolved, home, roots); !denied) return denied;
  return files_scope::path_covered_by_patterns(patterns, resolved, home);
}

namespace {

// The precheck, the resolution and the resolved check; an existing regular
// file or directory.
kelvo::Expected<ScopedFile, kelvo::AppError> scoped_entry(
    const extensions::ExtensionPermissionRegistry& registry, const std::string& extension_id,
    std::string_view path, const ScopeEnv& env) {
  auto checked = validate_scoped_precheck(registry, extension_id, path, env);
  if (!checked) return kelvo::Unexpected(std::move(checked).error());
  std::error_code error;
  // canonical needs every component to exist, so a missing file ends here, after the textual check
  // has passed.
  auto resolved = fs::canonical(checked->normalized, error);
  if (error) {
    // Only a missing entry is reported as not found; other failures, such as a folder without
    // search permission or a loop of links, become validation errors.
    if (is_not_found(error))
      return kelvo::Unexpected(kelvo::AppError::not_found("files:read path '" +
                                                          checked->normalized.string() +
                                                          "' does not exist: " + error.message()));
    return kelvo::Unexpected(not_accessible(checked->normalized, error));
  }
  if (auto canonical = validate_scoped_canonical(resolved, checked->patterns, env); !canonical)
    return kelvo::Unexpected(std::move(canonical).error());
  // Asked only after the resolved path has passed, so the type of a file outside the scope is not
  // reported.
  const auto type = fs::status(resolved, error).type();
  if (error) return kelvo::Unexpected(not_accessible(resolved, error));
  if (type != fs::file_type::regular && type != fs::file_type::directory)
    return kelvo::Unexpected(kelvo::AppError::validation("files:read path '" + resolved.string() +
                                                         "' is not a regular file or directory"));
  return ScopedFile{std::move(resolved), std::move(checked->patterns)};
}

}  // namespace

kelvo::Expected<Path, kelvo::AppError> validate_scoped_entry(
    const extensions::ExtensionPermissionRegistry& registry, const std::string& extension_id,
    std::string_view path, const ScopeEnv& env) {
  auto entry = scoped_entry(registry, extension_id, path, env);
  if (!entry) return kelvo::Unexpected(std::move(entry).error());
  return std::move(entry->resolved);
}

// Narrows scoped_entry to regular files. The type is asked again because ScopedFile does not carry
// it.
kelvo::Expected<ScopedFile, kelvo::AppError> validate_scoped_path(
    const extensions::ExtensionPermissionRegistry& registry, const std::string& extension_id,
    std::string_view path, const ScopeEnv& env) {
  auto entry = scoped_entry(registry, extension_id, path, env);
  if (!entry) return entry;
  std::error_code error;
  const auto type = fs::status(entry->resolved, error).type();
  if (error) return kelvo::Unexpected(not_accessible(entry->resolved, error));
  if (type != fs::file_type::regular)
    return kelvo::Unexpected(kelvo::AppError::validation(
        "files:read path '" + entry->resolved.string() + "' is not a regular file"));
  return entry;
}

// Resolves a path whose last parts may not exist, by climbing to the nearest ancestor that
// resolves and putting the missing names back. If '/home/u' links to '/data/u' and has no 'new',
// then '/home/u/new/a.txt' gives '/data/u/new/a.txt'. Each dangling link followed adds one to the
// depth: starting from 0, sixteen are followed and the next is refused.
kelvo::Expected<Path, kelvo::AppError> resolve_missing_path_with_canonical_ancestor_depth(
    const Path& path, std::uint8_t depth) {
  if (depth > 16)
    return kelvo::Unexpected(kelvo::AppError::validation("files:read path '" + path.string() +
                                                         "' exceeded symlink resolution depth"));
  Path current = path;
  std::vector<Path> tail;  // the final name first
  // Names were collected from the end of the path upwards, so they are appended in reverse.
  auto with_tail = [&tail](Path resolved) {
    for (auto it = tail.rbegin(); it != tail.rend(); ++it) resolved /= *it;
    return resolved;
  };
  while (true) {
    std::error_code error;
    auto resolved = fs::canonical(current, error);
    if (!error) return with_tail(std::move(resolved));
    if (!is_not_found(error)) return kelvo::Unexpected(not_accessible(path, error));
    std::error_code link_error;
    // canonical reports a dangling link as not found, just like a missing name. Taking it for a
    // missing name would hide where the link points, so its target is resolved instead.
    if (fs::is_symlink(fs::symlink_status(current, link_error))) {
      auto target = fs::read_symlink(current, link_error);
      if (link_error) return kelvo::Unexpected(not_accessible(path, link_error));
      // A relative target counts from the folder holding the link: '../b/x' read from '/a/l' gives
      // '/a/../b/x', normalized to '/b/x'.
      if (target.is_relative())
        target = (current.has_parent_path() ? current.parent_path() : Path("/")) / target;
      auto followed =
          resolve_missing_path_with_canonical_ancestor_depth(normalize_path(target), depth + 1);
      if (!followed) return followed;
      return with_tail(std::move(followed).value());
    }
    const auto name = current.filename();
    const auto parent = current.parent_path();
    if (name.empty() || parent == current) return path;
    tail.push_back(name);
    current = parent;
  }
}

// Resolves the path before comparing it with the roots, so a link in home that leads elsewhere is
// judged by its target. The file must exist and be regular.
kelvo::Expected<Path, kelvo::AppError> resolve_host_query_path(std::string_view path,
                                                               const HostDirectories& dirs) {
  const std::string text(path);
  if (!Path(text).is_absolute())
    return kelvo::Unexpected(kelvo::AppError::other("Path must be absolute, got: '" + text + "'"));
  if (holds_nul(path))
    return kelvo::Unexpected(
        kelvo::AppError::validation("files:query path must not contain a NUL byte"));
  std::error_code error;
  auto resolved = fs::canonical(Path(text), error);
  if (error) {
    if (is_not_found(error))
      return kelvo::Unexpected(
          kelvo::AppError::not_found("files:query path '" + text + "' does not exist"));
    return kelvo::Unexpected(kelvo::AppError::validation(
        "files:query path '" + text + "' is not accessible: " + error.message()));
  }
  const auto type = fs::status(resolved, error).type();
  if (error)
    return kelvo::Unexpected(kelvo::AppError::validation(
        "files:query path '" + resolved.string() + "' is not accessible: " + error.message()));
  if (type != fs::file_type::regular)
    return kelvo::Unexpected(kelvo::AppError::validation("files:query path '" + resolved.string() +
                                                         "' is not a regular file"));
  // Has to precede the loop, whose list dereferences home.
  if (!dirs.home) return kelvo::Unexpected(unknown_home());
  for (const auto& root : {dirs.app_data, dirs.temp, *dirs.home}) {
    std::error_code root_error;
    auto resolved_root = fs::canonical(root, root_error);
    // A root that cannot be resolved is compared in its normalized spelling.
    if (root_error) resolved_root = normalize_path(root);
    if (files_scope::starts_with_case_aware(resolved, resolved_root)) return resolved;
  }
  return kelvo::Unexpected(outside_host_roots(text));
}

// Judges the text only, so the path need not exist and links are not followed. With '/tmp' as
// temp, '/tmp/../etc/x' is judged as '/etc/x', not as something under temp.
kelvo::Expected<void, kelvo::AppError> validate_path_allowed(std::string_view path,
                                                             const HostDirectories& dirs) {
  const std::string text(path);
  if (!Path(text).is_absolute())
    return kelvo::Unexpected(kelvo::AppError::other("Path must be absolute, got: '" + text + "'"));
  if (holds_nul(path))
    return kelvo::Unexpected(kelvo::AppError::other("Path must not contain a NUL byte"));
  const auto normalized = normalize_path(Path(text));
  if (!dirs.home) return kelvo::Unexpected(unknown_home());
  for (const auto& root : {dirs.app_data, dirs.temp, *dirs.home})
    if (inside_root(normalized, normalize_path(root))) return {};
  return kelvo::Unexpected(outside_host_roots(text));
}

}  // namespace kelvo::file_access
