/*
 * Lists the regular files that match a glob, within what the extension's declared patterns cover
 * and the protected roots leave open. The walk starts at the pattern's literal prefix and keeps
 * its folders on an explicit stack, carrying each entry in two spellings, one as typed and one
 * with links resolved. Either spelling may match the requested pattern, but both must be in scope.
 * Hits are filtered by time, sorted and then cut to the cap, while passing the visit limit fails
 * the whole call.
 */
#include "scoped_glob.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <system_error>

#include "bounded_read.h"
#include "kelvo/base/utf8.h"
#include "kelvo/extension_permissions/expand_tilde.h"
#include "kelvo/extension_permissions/files_scope.h"
#include "kelvo/extension_permissions/permission_registry.h"
#include "opened_file.h"

namespace kelvo::file_access {

namespace fs = std::filesystem;
namespace files_scope = extensions::files_scope;

namespace {

// Both the default and the ceiling for the number of results.
constexpr std::uint32_t kMaxGlobResults = 256;

// The root counts as a component: '/a/b' gives 3. The empty part after a trailing slash does not.
std::size_t component_count(const Path& path) {
  std::size_t n = 0;
  for (const auto& part : path)
    if (!part.empty()) ++n;
  return n;
}

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The folder, opened only when it is still the folder the walk met: no
// component may have turned into a link since.
std::unique_ptr<DIR, CloseDir> open_folder(const Path& resolved) {
  const int fd = ::open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  // O_NOFOLLOW covers only the last name. If 'b' in '/a/b/c' became a link to '/x', the kernel
  // reports '/x/c' here and the folder is dropped.
  auto held = descriptor_path(fd);
  if (!held || *held != resolved) {
    ::close(fd);
    return nullptr;
  }
  DIR* dir = ::fdopendir(fd);
  // fdopendir takes over the descriptor only when it succeeds; from then on closedir closes it.
  if (dir == nullptr) ::close(fd);
  return std::unique_ptr<DIR, CloseDir>(dir);
}

// Everything one walk judges its entries by, compiled once for the call.
struct WalkScope {
  // Held by reference, as are the patterns, so both must outlive the walk.
  const ScopeEnv& env;
  const std::vector<std::string>& patterns;
  Path resolved_home;
  std::vector<Path> resolved_roots;
  std::optional<files_scope::DeclaredPatterns> covered_as_typed;
  std::optional<files_scope::DeclaredPatterns> covered_resolved;

  // check_path_denied converts to true when the path is not denied. Each spelling is judged
  // against the home and roots of its own kind, and without compiled patterns no file is in scope.
  bool file_in_scope(const Path& as_typed, const Path& resolved) const {
    return covered_as_typed && covered_as_typed->covers(as_typed) &&
           files_scope::check_path_denied(as_typed, env.home, env.protected_roots) &&
           covered_resolved && covered_resolved->covers(resolved) &&
           files_scope::check_path_denied(resolved, resolved_home, resolved_roots);
  }

  // Looser than file_in_scope: one plausible spelling is enough, since this only decides whether
  // to descend and each file found is still checked in full. A denial of either spelling cuts off
  // the whole subtree.
  bool folder_worth_entering(const Path& as_typed, const Path& resolved) const {
    return files_scope::check_path_denied(as_typed, env.home, env.protected_roots) &&
           files_scope::check_path_denied(resolved, resolved_home, resolved_roots) &&
           (files_scope::glob_prefix_plausibly_in_scope(as_typed, patterns, env.home) ||
            files_scope::glob_prefix_plausibly_in_scope(resolved, patterns, resolved_home));
  }
};

kelvo::AppError outside_scope(std::string_view pattern) {
  return kelvo::AppError::validation("files:glob pattern '" + std::string(pattern) +
                                     "' is outside the declared files:read scope");
}

// Both bounds are exclusive: with modified_after_ms at 1000, a file at 1000 is left out and one at
// 1001 stays. A bound that is not set does not limit.
bool in_window(std::int64_t mtime, const FileGlobEntriesOptions& options) {
  if (options.modified_after_ms && !(mtime > *options.modified_after_ms)) return false;
  if (options.modified_before_ms && !(mtime < *options.modified_before_ms)) return false;
  return true;
}

}  // namespace

kelvo::Expected<std::vector<FileGlobEntry>, kelvo::AppError> files_glob_entries_inner(
    const extensions::ExtensionPermissionRegistry& registry, const std::string& extension_id,
    std::string_view pattern, const FileGlobEntriesOptions& options, const ScopeEnv& env,
    std::uint64_t visit_limit) {
  if (auto allowed = registry.check(extension_id, "files:read"); !allowed)
    return kelvo::Unexpected(std::move(allowed).error());
  if (auto valid = files_scope::validate_files_read_pattern(pattern); !valid)
    return kelvo::Unexpected(std::move(valid).error());
  const Path expanded = extensions::expand_tilde(pattern, env.home);
  const Path prefix = files_scope::glob_literal_prefix(expanded);
  if (prefix.empty() || !prefix.is_absolute())
    return kelvo::Unexpected(kelvo::AppError::validation(
        "files:glob pattern must begin with an absolute literal prefix to enumerate from (e.g. "
        "'C:/Steam/appcache/**'), got: '" +
        std::string(pattern) + "'"));
  auto declared = registry.string_array_args(extension_id, "files:read");
  if (!declared) return kelvo::Unexpected(std::move(declared).error());
  const auto& patterns = *declared;

  std::error_code error;
  // A pattern without wildcards can name a file, and the walk needs a folder: for '/home/u/a.txt'
  // it starts in '/home/u' and the matcher picks out the file.
  const Path base = fs::is_regular_file(prefix, error) ? prefix.parent_path() : prefix;
  const Path resolved_base = fs::canonical(base, error);
  // A base that cannot be resolved gives an empty result, but only after its typed spelling has
  // passed the denial and scope checks, so an out-of-scope pattern fails whether or not its folder
  // exists.
  if (error) {
    if (auto denied = files_scope::check_path_denied(base, env.home, env.protected_roots); !denied)
      return kelvo::Unexpected(std::move(denied).error());
    if (!files_scope::glob_prefix_plausibly_in_scope(base, patterns, env.home))
      return kelvo::Unexpected(outside_scope(pattern));
    return std::vector<FileGlobEntry>{};
  }

  WalkScope scope{env, patterns, resolved_or_given(env.home), {}, {}, {}};
  for (const auto& root : env.protected_roots)
    scope.resolved_roots.push_back(resolved_or_given(root));
  if (auto denied = files_scope::check_path_denied(base, env.home, env.protected_roots); !denied)
    return kelvo::Unexpected(std::move(denied).error());
  if (auto denied =
          files_scope::check_path_denied(resolved_base, scope.resolved_home, scope.resolved_roots);
      !denied)
    return kelvo::Unexpected(std::move(denied).error());
  if (!files_scope::glob_prefix_plausibly_in_scope(base, patterns, env.home) &&
      !files_scope::glob_prefix_plausibly_in_scope(resolved_base, patterns, scope.resolved_home))
    return kelvo::Unexpected(outside_scope(pattern));

  auto matcher = files_scope::compile_expanded_glob(kelvo::utf8::lossy(expanded.native()), pattern);
  if (!matcher) return kelvo::Unexpected(std::move(matcher).error());
  const auto depth_bound = files_scope::glob_max_depth(expanded);
  // A pattern that does not compile covers nothing: its hits are skipped.
  if (auto compiled = files_scope::DeclaredPatterns::compile(patterns, env.home))
    scope.covered_as_typed = std::move(compiled).value();
  // The same patterns compiled against the resolved home, for judging resolved paths.
  if (auto compiled = files_scope::DeclaredPatterns::compile(patterns, scope.resolved_home))
    scope.covered_resolved = std::move(compiled).value();

  struct Folder {
    Path resolved;
    Path as_typed;
  };
  std::vector<Folder> stack{{resolved_base, base}};
  std::vector<FileGlobEntry> found;
  std::uint64_t visited = 0;
  while (!stack.empty()) {
    const Folder folder = std::move(stack.back());
    stack.pop_back();
    auto dir = open_folder(folder.resolved);
    // A folder that vanished, cannot be read or was replaced is skipped, and the walk goes on.
    if (!dir) continue;
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      // Counts entries of all folders, matching or not, to bound the work rather than the results.
      // A limit of 1000 lets 1000 entries through and fails on the next, with no partial list.
      if (++visited > visit_limit)
        return kelvo::Unexpected(kelvo::AppError::validation(
            "files:glob visited more than " + std::to_string(visit_limit) + " entries under '" +
            base.string() + "' \u2014 narrow the pattern's literal prefix"));
      struct stat info {};
      // Looked up relative to the open folder and without following links. A link is thus neither
      // a regular file nor a directory here, so it is not listed or entered, and link cycles
      // cannot trap the walk.
      if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      const Path resolved = folder.resolved / name;
      const Path as_typed = folder.as_typed / name;
      if (S_ISREG(info.st_mode)) {
        if (!matcher->matches(kelvo::utf8::lossy(as_typed.native())) &&
            !matcher->matches(kelvo::utf8::lossy(resolved.native())))
          continue;
        if (!scope.file_in_scope(as_typed, resolved)) continue;
        const auto mtime = metadata_mtime_ms(info);
        if (!in_window(mtime, options)) continue;
        found.push_back({kelvo::utf8::lossy(resolved.native()),
                         static_cast<std::uint64_t>(info.st_size), mtime});
      } else if (S_ISDIR(info.st_mode)) {
        // With a bound of 4, '/a/b' (3 components) is entered but '/a/b/c' (4) is not, as its
        // children would have 5.
        if (depth_bound && component_count(as_typed) >= *depth_bound) continue;
        if (!scope.folder_worth_entering(as_typed, resolved)) continue;
        stack.push_back({resolved, as_typed});
      }
    }
  }

  if (options.sort == GlobSort::ModifiedDesc)
    std::stable_sort(found.begin(), found.end(),
                     [](const FileGlobEntry& a, const FileGlobEntry& b) {
                       // Equal times fall back to the path, so the order does not depend on how
                       // readdir returned the entries.
                       return a.mtime_ms != b.mtime_ms ? a.mtime_ms > b.mtime_ms : a.path < b.path;
                     });
  else
    std::stable_sort(
        found.begin(), found.end(),
        [](const FileGlobEntry& a, const FileGlobEntry& b) { return a.path < b.path; });
  // A request for 0 gives 1 and one for 1000 gives 256.
  const std::uint32_t cap =
      std::clamp<std::uint32_t>(options.max_results.value_or(kMaxGlobResults), 1, kMaxGlobResults);
  // Cut after sorting, so what remains is the front of the requested order, not the entries met
  // first.
  if (found.size() > cap) found.resize(cap);
  return found;
}

// Runs the same walk with the other options at their defaults and keeps only the paths.
kelvo::Expected<std::vector<std::string>, kelvo::AppError> files_glob_inner(
    const extensions::ExtensionPermissionRegistry& registry, const std::string& extension_id,
    std::string_view pattern, std::optional<std::uint32_t> max_results, const ScopeEnv& env,
    std::uint64_t visit_limit) {
  FileGlobEntriesOptions options;
  options.max_results = max_results;
  auto entries =
      files_glob_entries_inner(registry, extension_id, pattern, options, env, visit_limit);
  if (!entries) return kelvo::Unexpected(std::move(entries).error());
  std::vector<std::string> paths;
  paths.reserve(entries->size());
  for (auto& entry : *entries) paths.push_back(std::move(entry.path));
  return paths;
}

}  // namespace kelvo::file_access
