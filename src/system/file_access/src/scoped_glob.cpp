#include "scoped_glob.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <system_error>

#include "bounded_read.h"
#include "kelvo/base/glob.h"
#include "kelvo/base/utf8.h"
#include "kelvo/extension_permissions/expand_tilde.h"
#include "kelvo/extension_permissions/files_scope.h"
#include "kelvo/extension_permissions/permission_registry.h"
#include "opened_file.h"

namespace kelvo::file_access {

namespace fs = std::filesystem;
namespace files_scope = extension_permissions::files_scope;

namespace {

constexpr std::uint32_t kMaxGlobResults = 256;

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
  auto held = descriptor_path(fd);
  if (!held || *held != resolved) {
    ::close(fd);
    return nullptr;
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) ::close(fd);
  return std::unique_ptr<DIR, CloseDir>(dir);
}

// Appends `text` as the scope globs compare it (lossy, then case-folded).
void append_folded(std::string_view text, std::u32string& out) {
  if (kelvo::utf8::is_valid(text))
    kelvo::glob::fold_text(text, true, out);
  else
    kelvo::glob::fold_text(kelvo::utf8::lossy(text), true, out);
}

void append_name(std::string& path, std::string_view name) {
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
}

// One spelling of the walk's places (as the pattern spells them, or
// resolved): the home and protected roots it is judged by, and what can be
// settled per folder instead of per entry.
struct Spelling {
  Path home;
  std::vector<Path> extra_roots;
  std::vector<Path> deny;      // every protected location, as check_path_denied tests them
  std::vector<Path> prefixes;  // the declared patterns' literal prefixes
  std::optional<files_scope::DeclaredPatterns> covered;

  Spelling(Path home_dir, std::vector<Path> roots, const std::vector<std::string>& patterns)
      : home(std::move(home_dir)), extra_roots(std::move(roots)) {
    deny = files_scope::deny_roots(home);
    deny.insert(deny.end(), extra_roots.begin(), extra_roots.end());
    for (const auto& pattern : patterns)
      prefixes.push_back(
          files_scope::glob_literal_prefix(extension_permissions::expand_tilde(pattern, home)));
    // A pattern that does not compile covers nothing: its hits are skipped.
    if (auto compiled = files_scope::DeclaredPatterns::compile(patterns, home))
      covered = std::move(compiled).value();
  }

  // Whether a protected location lies at or below `folder`: only then can
  // the folder's descendants be refused, since the folder itself is not.
  bool protects_below(const Path& folder) const {
    return std::any_of(deny.begin(), deny.end(), [&](const Path& root) {
      return files_scope::starts_with_case_aware(root, folder);
    });
  }
  bool denied(const std::string& path) const {
    return !files_scope::check_path_denied(Path(path), home, extra_roots);
  }
  // Whether `folder` lies at or below some declared pattern's prefix: then
  // everything below it is plausibly in scope too.
  bool below_a_prefix(const Path& folder) const {
    return std::any_of(prefixes.begin(), prefixes.end(), [&](const Path& prefix) {
      return prefix.empty() || files_scope::starts_with_case_aware(folder, prefix);
    });
  }
  // glob_prefix_plausibly_in_scope with the prefixes taken once.
  bool plausible(const Path& folder) const {
    return below_a_prefix(folder) ||
           std::any_of(prefixes.begin(), prefixes.end(), [&](const Path& prefix) {
             return files_scope::starts_with_case_aware(prefix, folder);
           });
  }
};

// A folder of the walk in one spelling, with what its entries inherit.
struct Place {
  std::string text;
  std::u32string folded;
  kelvo::glob::GlobCursor matched;  // the pattern after reading `folded`
  bool protects_below = true;
  bool below_a_prefix = false;
};

struct Folder {
  Place as_typed, resolved;
  std::size_t depth = 0;  // components of the as-typed path
};

kelvo::AppError outside_scope(std::string_view pattern) {
  return kelvo::AppError::validation("files:glob pattern '" + std::string(pattern) +
                                     "' is outside the declared files:read scope");
}

bool in_window(std::int64_t mtime, const FileGlobEntriesOptions& options) {
  if (options.modified_after_ms && !(mtime > *options.modified_after_ms)) return false;
  if (options.modified_before_ms && !(mtime < *options.modified_before_ms)) return false;
  return true;
}

}  // namespace

kelvo::Expected<std::vector<FileGlobEntry>, kelvo::AppError> files_glob_entries_inner(
    const extension_permissions::ExtensionPermissionRegistry& registry,
    const std::string& extension_id, std::string_view pattern,
    const FileGlobEntriesOptions& options, const ScopeEnv& env, std::uint64_t visit_limit) {
  if (auto allowed = registry.check(extension_id, "files:read"); !allowed)
    return kelvo::Unexpected(std::move(allowed).error());
  if (auto valid = files_scope::validate_files_read_pattern(pattern); !valid)
    return kelvo::Unexpected(std::move(valid).error());
  const Path expanded = extension_permissions::expand_tilde(pattern, env.home);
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
  const Path base = fs::is_regular_file(prefix, error) ? prefix.parent_path() : prefix;
  const Path resolved_base = fs::canonical(base, error);
  if (error) {
    if (auto denied = files_scope::check_path_denied(base, env.home, env.protected_roots); !denied)
      return kelvo::Unexpected(std::move(denied).error());
    if (!files_scope::glob_prefix_plausibly_in_scope(base, patterns, env.home))
      return kelvo::Unexpected(outside_scope(pattern));
    return std::vector<FileGlobEntry>{};
  }

  const Path resolved_home = resolved_or_given(env.home);
  std::vector<Path> resolved_roots;
  for (const auto& root : env.protected_roots) resolved_roots.push_back(resolved_or_given(root));
  if (auto denied = files_scope::check_path_denied(base, env.home, env.protected_roots); !denied)
    return kelvo::Unexpected(std::move(denied).error());
  if (auto denied = files_scope::check_path_denied(resolved_base, resolved_home, resolved_roots);
      !denied)
    return kelvo::Unexpected(std::move(denied).error());
  if (!files_scope::glob_prefix_plausibly_in_scope(base, patterns, env.home) &&
      !files_scope::glob_prefix_plausibly_in_scope(resolved_base, patterns, resolved_home))
    return kelvo::Unexpected(outside_scope(pattern));

  auto matcher = files_scope::compile_expanded_glob(kelvo::utf8::lossy(expanded.native()), pattern);
  if (!matcher) return kelvo::Unexpected(std::move(matcher).error());
  const auto depth_bound = files_scope::glob_max_depth(expanded);
  const Spelling typed(env.home, env.protected_roots, patterns);
  const Spelling real(resolved_home, resolved_roots, patterns);
  // Without links on the way to the base both spellings name the same
  // places by the same rules, so each entry is judged once.
  const bool one_spelling =
      base == resolved_base && resolved_home == env.home && resolved_roots == env.protected_roots;

  auto place = [&](const Spelling& spelling, const Path& path) {
    Place out{path.native(), {}, {}, spelling.protects_below(path), spelling.below_a_prefix(path)};
    append_folded(out.text, out.folded);
    out.matched = matcher->cursor(out.folded);
    return out;
  };
  std::vector<Folder> stack;
  stack.push_back({place(typed, base), place(real, resolved_base), component_count(base)});
  std::vector<FileGlobEntry> found;
  std::uint64_t visited = 0;
  // Reused for every entry.
  std::u32string folded_name;
  Place typed_entry, real_entry;
  while (!stack.empty()) {
    const Folder folder = std::move(stack.back());
    stack.pop_back();
    auto dir = open_folder(Path(folder.resolved.text));
    if (!dir) continue;
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (++visited > visit_limit)
        return kelvo::Unexpected(kelvo::AppError::validation(
            "files:glob visited more than " + std::to_string(visit_limit) + " entries under '" +
            base.string() + "' \u2014 narrow the pattern's literal prefix"));
      // The listing tells most entries' type (never following a link); only
      // the files answered need their metadata.
      struct stat info {};
      bool have_info = false;
      auto read_info = [&] {
        have_info = ::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0;
        return have_info;
      };
      if (entry->d_type == DT_UNKNOWN && !read_info()) continue;
      const bool is_file = have_info ? S_ISREG(info.st_mode) : entry->d_type == DT_REG;
      const bool is_dir = have_info ? S_ISDIR(info.st_mode) : entry->d_type == DT_DIR;
      if (!is_file && !is_dir) continue;
      if (is_dir && depth_bound && folder.depth + 1 >= *depth_bound) continue;

      // The folder's paths were matched once; only "/name" is read here.
      folded_name.clear();
      if (folder.as_typed.folded.empty() || folder.as_typed.folded.back() != U'/')
        folded_name += U'/';
      append_folded(name, folded_name);
      if (is_file && !folder.as_typed.matched.matches(folded_name) &&
          (one_spelling || !folder.resolved.matched.matches(folded_name)))
        continue;
      auto extend = [&](const Place& parent, Place& child) {
        child.text = parent.text;
        append_name(child.text, name);
        child.folded = parent.folded;
        child.folded += folded_name;
      };
      extend(folder.as_typed, typed_entry);
      const Place& real_path = one_spelling ? typed_entry : real_entry;
      if (!one_spelling) extend(folder.resolved, real_entry);
      auto refused = [&](const Spelling& spelling, const Place& parent, const Place& child) {
        return parent.protects_below && spelling.denied(child.text);
      };

      if (is_file) {
        if (!typed.covered || !typed.covered->covers_folded(typed_entry.folded) ||
            refused(typed, folder.as_typed, typed_entry))
          continue;
        if (!one_spelling && (!real.covered || !real.covered->covers_folded(real_path.folded) ||
                              refused(real, folder.resolved, real_path)))
          continue;
        if (!have_info && (!read_info() || !S_ISREG(info.st_mode))) continue;
        const auto mtime = metadata_mtime_ms(info);
        if (!in_window(mtime, options)) continue;
        found.push_back(
            {kelvo::utf8::lossy(real_path.text), static_cast<std::uint64_t>(info.st_size), mtime});
        continue;
      }
      if (refused(typed, folder.as_typed, typed_entry) ||
          (!one_spelling && refused(real, folder.resolved, real_path)))
        continue;
      Folder child{typed_entry, real_path, folder.depth + 1};
      auto settle = [&](const Spelling& spelling, const Place& parent, Place& place) {
        const Path path(place.text);
        place.protects_below = parent.protects_below && spelling.protects_below(path);
        place.below_a_prefix = parent.below_a_prefix || spelling.below_a_prefix(path);
        return place.below_a_prefix || spelling.plausible(path);
      };
      bool plausible = settle(typed, folder.as_typed, child.as_typed);
      if (one_spelling)
        child.resolved = child.as_typed;
      else
        plausible = settle(real, folder.resolved, child.resolved) || plausible;
      if (!plausible) continue;
      child.as_typed.matched = folder.as_typed.matched.advanced(folded_name);
      child.resolved.matched =
          one_spelling ? child.as_typed.matched : folder.resolved.matched.advanced(folded_name);
      stack.push_back(std::move(child));
    }
  }

  if (options.sort == GlobSort::ModifiedDesc)
    std::stable_sort(found.begin(), found.end(),
                     [](const FileGlobEntry& a, const FileGlobEntry& b) {
                       return a.mtime_ms != b.mtime_ms ? a.mtime_ms > b.mtime_ms : a.path < b.path;
                     });
  else
    std::stable_sort(
        found.begin(), found.end(),
        [](const FileGlobEntry& a, const FileGlobEntry& b) { return a.path < b.path; });
  const std::uint32_t cap =
      std::clamp<std::uint32_t>(options.max_results.value_or(kMaxGlobResults), 1, kMaxGlobResults);
  if (found.size() > cap) found.resize(cap);
  return found;
}

kelvo::Expected<std::vector<std::string>, kelvo::AppError> files_glob_inner(
    const extension_permissions::ExtensionPermissionRegistry& registry,
    const std::string& extension_id, std::string_view pattern,
    std::optional<std::uint32_t> max_results, const ScopeEnv& env, std::uint64_t visit_limit) {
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
