/*
 * Decides which paths an extension or a host window may reach. For an extension, scoped_entry has
 * validate_scoped_precheck judge the normalized text, resolves the path on disk, and judges the
 * result again through validate_scoped_canonical unless both judgements would be the same. For the
 * host, validate_path_allowed judges the text only, while resolve_host_query_path resolves the
 * file first and judges where it really is. Roots are resolved as well before a resolved path is
 * compared with them, since a linked root would otherwise not match.
 */
#include "path_scope.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/extension_permissions/files_scope.h"
#include "opened_file.h"

namespace kelvo::file_access {

namespace fs = std::filesystem;
namespace files_scope = extension_permissions::files_scope;

namespace {

constexpr std::string_view kFilesRead = "files:read";
constexpr std::string_view kLegacyDataFolder = "org.kelvo.app";

kelvo::AppError unknown_home() {
  return kelvo::AppError::other("Cannot resolve home dir: unknown path");
}

// Comparing with std::errc matches by meaning, so this works both for the generic codes of
// canonical_path and for the system codes of std::filesystem.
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

// Compares whole names, so "/home/ab" is not inside "/home/a", while "/home/a" is inside itself.
// Empty parts, such as the one after a trailing separator, are skipped on both sides. Nothing is
// resolved and ".." is compared as a plain name, so normalize or resolve both paths first. A root
// without parts matches every path.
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

// Works on the text alone: "/a/./b/../c" becomes "/a/c", and "/../x" becomes "/x" because the root
// is never popped. A ".." with nothing before it is dropped, so "../x" becomes "x". As the disk is
// not consulted, ".." after a link removes the link's name and does not lead to the parent of its
// target.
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

// A failure of any kind gives the path back unchanged, so a root that does not exist yet still
// takes part in the comparisons.
Path resolved_or_given(const Path& path) {
  auto resolved = canonical_path(path);
  return resolved ? std::move(resolved).value() : path;
}

kelvo::Expected<ScopeEnv, kelvo::AppError> extension_scope_env(const HostDirectories& dirs) {
  if (!dirs.home) return kelvo::Unexpected(unknown_home());
  // The app data folder, its legacy sibling and the own directories become protected roots, closed
  // to an extension even where its patterns would cover them.
  ScopeEnv env{*dirs.home, {normalize_path(dirs.app_data)}};
  if (dirs.app_data.has_parent_path()) {
    // An app data folder "/home/a/share/x" gives "/home/a/share/org.kelvo.app". It is added only
    // if it exists when the environment is built.
    const auto legacy = dirs.app_data.parent_path() / kLegacyDataFolder;
    struct stat info {};
    if (::stat(legacy.c_str(), &info) == 0) env.protected_roots.push_back(normalize_path(legacy));
  }
  for (const auto& own : dirs.own_directories) env.protected_roots.push_back(normalize_path(own));
  return env;
}

// The first of two judgements: permission, form of the path, patterns, then protected locations.
// Links are not resolved yet, so a pass here is not enough to open the file. The patterns travel
// with the result, so the second judgement uses the same list.
kelvo::Expected<Prechecked, kelvo::AppError> validate_scoped_precheck(
    const extension_permissions::ExtensionPermissionRegistry& registry,
    const std::string& extension_id, std::string_view path, const ScopeEnv& env) {
  if (auto allowed = registry.check(extension_id, kFilesRead); !allowed)
    return kelvo::Unexpected(std::move(allowed).error());
  if (!Path(path).is_absolute())
    return kelvo::Unexpected(kelvo::AppError::validation(
        "files:read path must be absolute, got: '" + std::string(path) + "'"));
  if (holds_nul(path))
    return kelvo::Unexpected(
        kelvo::AppError::validation("files:read path must not contain a NUL byte"));
  // The later checks and the lookup on disk use this form, so "/home/a/docs/../keys" is judged as
  // "/home/a/keys" and not as something under docs.
  Prechecked out{normalize_path(Path(path)), {}};
  auto patterns = registry.string_array_args(extension_id, kFilesRead);
  if (!patterns) return kelvo::Unexpected(std::move(patterns).error());
  out.patterns = std::move(patterns).value();
  if (auto covered = files_scope::path_covered_by_patterns(out.patterns, out.normalized, env.home);
      !covered)
    return kelvo::Unexpected(std::move(covered).error());
  if (auto denied = files_scope::check_path_denied(out.normalized, env.home, env.protected_roots);
      !denied)
    return kelvo::Unexpected(std::move(denied).error());
  return out;
}

// Gives one resolved root for each given root, in the same order; scoped_entry compares the two
// lists pairwise and relies on that.
ResolvedScopeEnv resolve_scope_env(const ScopeEnv& env) {
  ResolvedScopeEnv out{resolved_or_given(env.home), {}};
  out.protected_roots.reserve(env.protected_roots.size());
  for (const auto& root : env.protected_roots)
    out.protected_roots.push_back(resolved_or_given(root));
  return out;
}

// Both tests must pass, so a pattern that covers a protected location does not open it. The
// environment must be resolved like the path, or a home that is a link would fail to match.
kelvo::Expected<void, kelvo::AppError> validate_scoped_canonical(
    const Path& resolved, const std::vector<std::string>& patterns, const ResolvedScopeEnv& env) {
  if (auto denied = files_scope::check_path_denied(resolved, env.home, env.protected_roots);
      !denied)
    return denied;
  return files_scope::path_covered_by_patterns(patterns, resolved, env.home);
}

kelvo::Expected<void, kelvo::AppError> validate_scoped_canonical(
    const Path& resolved, const std::vector<std::string>& patterns, const ScopeEnv& env) {
  // Resolves home and all roots again on each call; a caller with many paths to judge can resolve
  // once and use the other overload.
  return validate_scoped_canonical(resolved, patterns, resolve_scope_env(env));
}

namespace {

// Keeps the type beside the file, so validate_scoped_path can be stricter without a second lookup.
struct ScopedEntry {
  ScopedFile file;
  fs::file_type type;
};

// The precheck, the resolution and the resolved check; an existing regular
// file or directory.
kelvo::Expected<ScopedEntry, kelvo::AppError> scoped_entry(
    const extension_permissions::ExtensionPermissionRegistry& registry,
    const std::string& extension_id, std::string_view path, const ScopeEnv& env) {
  auto checked = validate_scoped_precheck(registry, extension_id, path, env);
  if (!checked) return kelvo::Unexpected(std::move(checked).error());
  struct stat info {};
  // Path and metadata come from one descriptor, so the type tested below is that of the very
  // object that was resolved.
  auto canonical = canonical_path(checked->normalized, &info);
  if (!canonical) {
    const auto error = canonical.error();
    // Only a missing path is reported as not_found; others, such as a folder that may not be
    // searched, become a validation error.
    if (is_not_found(error))
      return kelvo::Unexpected(kelvo::AppError::not_found("files:read path '" +
                                                          checked->normalized.string() +
                                                          "' does not exist: " + error.message()));
    return kelvo::Unexpected(not_accessible(checked->normalized, error));
  }
  Path resolved = std::move(canonical).value();
  auto resolved_env = resolve_scope_env(env);
  // Without a link on the way the resolved check would judge the very path
  // the precheck judged, against the same home and roots.
  const bool judged =
      resolved.native() == checked->normalized.native() &&
      resolved_env.home.native() == env.home.native() &&
      std::equal(resolved_env.protected_roots.begin(), resolved_env.protected_roots.end(),
                 env.protected_roots.begin(), env.protected_roots.end(),
                 [](const Path& a, const Path& b) { return a.native() == b.native(); });
  // With home "/home/a" linked to "/data/a", "/home/a/x" resolves to "/data/a/x". The strings
  // differ, so the path is judged again against the resolved home and roots. A change in home or
  // in a single root is enough to require this.
  if (!judged) {
    if (auto allowed = validate_scoped_canonical(resolved, checked->patterns, resolved_env);
        !allowed)
      return kelvo::Unexpected(std::move(allowed).error());
  }
  // The metadata is that of the final target, so a link never shows up as a type here. Devices,
  // FIFOs and sockets fall into unknown and are refused.
  const auto type = S_ISREG(info.st_mode)   ? fs::file_type::regular
                    : S_ISDIR(info.st_mode) ? fs::file_type::directory
                                            : fs::file_type::unknown;
  if (type == fs::file_type::unknown)
    return kelvo::Unexpected(kelvo::AppError::validation("files:read path '" + resolved.string() +
                                                         "' is not a regular file or directory"));
  return ScopedEntry{
      ScopedFile{std::move(resolved), std::move(checked->patterns), std::move(resolved_env)}, type};
}

}  // namespace

// Accepts folders as well as regular files, and hands back only the resolved path.
kelvo::Expected<Path, kelvo::AppError> validate_scoped_entry(
    const extension_permissions::ExtensionPermissionRegistry& registry,
    const std::string& extension_id, std::string_view path, const ScopeEnv& env) {
  auto entry = scoped_entry(registry, extension_id, path, env);
  if (!entry) return kelvo::Unexpected(std::move(entry).error());
  return std::move(entry->file.resolved);
}

// Unlike validate_scoped_entry it refuses folders, and it keeps the patterns and the resolved
// environment with the path, which is what validate_scoped_canonical needs to judge it once more.
kelvo::Expected<ScopedFile, kelvo::AppError> validate_scoped_path(
    const extension_permissions::ExtensionPermissionRegistry& registry,
    const std::string& extension_id, std::string_view path, const ScopeEnv& env) {
  auto entry = scoped_entry(registry, extension_id, path, env);
  if (!entry) return kelvo::Unexpected(std::move(entry).error());
  if (entry->type != fs::file_type::regular)
    return kelvo::Unexpected(kelvo::AppError::validation(
        "files:read path '" + entry->file.resolved.string() + "' is not a regular file"));
  return std::move(entry->file);
}

// Resolves a path whose end may not exist: it climbs to the deepest ancestor that resolves, then
// puts the missing names back. With only "/home/a" present, "/home/a/new/f" sets aside "f", then
// "new", and appends them in reverse order to the resolved "/home/a".
kelvo::Expected<Path, kelvo::AppError> resolve_missing_path_with_canonical_ancestor_depth(
    const Path& path, std::uint8_t depth) {
  // Depth counts links followed, not folders climbed. Starting from 0, 16 broken links in a row
  // can be followed and the 17th is an error, which ends the recursion.
  if (depth > 16)
    return kelvo::Unexpected(kelvo::AppError::validation("files:read path '" + path.string() +
                                                         "' exceeded symlink resolution depth"));
  Path current = path;
  std::vector<Path> tail;  // the final name first
  auto with_tail = [&tail](Path resolved) {
    for (auto it = tail.rbegin(); it != tail.rend(); ++it) resolved /= *it;
    return resolved;
  };
  while (true) {
    std::error_code error;
    auto resolved = fs::canonical(current, error);
    if (!error) return with_tail(std::move(resolved));
    // Only a missing name lets the climb go on. After a refused access or a link loop the real
    // location is unknown, so guessing from the parent would be wrong.
    if (!is_not_found(error)) return kelvo::Unexpected(not_accessible(path, error));
    std::error_code link_error;
    // A link that canonical could not find points to something missing. It must be followed,
    // because treating it as a plain missing name would give the link's own place instead of the
    // one it leads to.
    if (fs::is_symlink(fs::symlink_status(current, link_error))) {
      auto target = fs::read_symlink(current, link_error);
      if (link_error) return kelvo::Unexpected(not_accessible(path, link_error));
      // A relative target counts from the folder that holds the link: "/home/a/l" pointing to
      // "../b" becomes "/home/a/../b", then "/home/b" once normalized.
      if (target.is_relative())
        target = (current.has_parent_path() ? current.parent_path() : Path("/")) / target;
      auto followed =
          resolve_missing_path_with_canonical_ancestor_depth(normalize_path(target), depth + 1);
      if (!followed) return followed;
      return with_tail(std::move(followed).value());
    }
    const auto name = current.filename();
    const auto parent = current.parent_path();
    // With no last name to set aside, or at the root, there is nothing left to climb, and the
    // input is returned as it was given.
    if (name.empty() || parent == current) return path;
    tail.push_back(name);
    current = parent;
  }
}

// Resolves first and judges afterwards, so a link under home that leads outside the roots is
// refused. The result is the resolved path of an existing regular file.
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
  if (!dirs.home) return kelvo::Unexpected(unknown_home());
  for (const auto& root : {dirs.app_data, dirs.temp, *dirs.home}) {
    std::error_code root_error;
    auto resolved_root = fs::canonical(root, root_error);
    // A root that cannot be resolved is still compared, in its normalized form, instead of failing
    // the whole query.
    if (root_error) resolved_root = normalize_path(root);
    if (files_scope::starts_with_case_aware(resolved, resolved_root)) return resolved;
  }
  return kelvo::Unexpected(outside_host_roots(text));
}

// Judges the text only: with home "/home/a", "/home/a/../b/x" counts as "/home/b/x" and needs
// another root to hold it. Links are not looked at, so writes need check_write_destination as
// well. Success also tells callers that home is set.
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
