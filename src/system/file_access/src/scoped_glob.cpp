#include "scoped_glob.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <memory>
#include <system_error>

#include "bounded_read.h"
#include "kelvo/base/glob.h"
#include "kelvo/base/utf8.h"
#include "kelvo/extension_permissions/expand_tilde.h"
#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/extension_permissions/files_scope.h"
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

// An open folder, shared by the folders listed in it until each is opened.
class FolderDescriptor {
 public:
  explicit FolderDescriptor(int fd) : fd_(fd) {}
  FolderDescriptor(const FolderDescriptor&) = delete;
  FolderDescriptor& operator=(const FolderDescriptor&) = delete;
  ~FolderDescriptor() { ::close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};
using HeldFolder = std::shared_ptr<const FolderDescriptor>;

// Folders up to this depth below the base keep their descriptor open for the
// folders listed in them; deeper ones are opened by path, so a deep tree
// cannot use up the process's descriptors.
constexpr std::size_t kHeldDepth = 64;

// The folder, opened only when it is still the folder the walk met: no
// component may have turned into a link since. Opened by its name in the
// open folder it was listed in, that holds by itself (the name must not be a
// link); opened by its path, the descriptor must name the path.
HeldFolder open_folder(const std::string& resolved, const HeldFolder& parent,
                       const std::string& name) {
  // A path the system could not open or name whole is skipped, however it is opened.
  if (resolved.size() >= PATH_MAX) return nullptr;
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  if (parent) {
    const int fd = ::openat(parent->fd(), name.c_str(), kFlags);
    return fd < 0 ? nullptr : std::make_shared<const FolderDescriptor>(fd);
  }
  const int fd = ::open(resolved.c_str(), kFlags);
  if (fd < 0) return nullptr;
  auto folder = std::make_shared<const FolderDescriptor>(fd);
  auto held = descriptor_path(fd);
  if (!held || *held != Path(resolved)) return nullptr;
  return folder;
}

// The entries of an open folder, read straight from the system in large
// runs into a buffer the walk reuses.
class Listing {
 public:
  Listing(int fd, std::vector<std::max_align_t>& buffer) : fd_(fd), buffer_(buffer) {}
  // The next entry, or null at the end or on an error.
  const struct dirent64* next() {
    if (at_ >= filled_) {
      const ssize_t read =
          ::getdents64(fd_, buffer_.data(), buffer_.size() * sizeof(std::max_align_t));
      if (read <= 0) return nullptr;
      filled_ = static_cast<std::size_t>(read);
      at_ = 0;
    }
    const auto* entry = reinterpret_cast<const struct dirent64*>(
        reinterpret_cast<const char*>(buffer_.data()) + at_);
    at_ += entry->d_reclen;
    return entry;
  }

 private:
  int fd_;
  std::vector<std::max_align_t>& buffer_;
  std::size_t filled_ = 0, at_ = 0;
};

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
  kelvo::glob::GlobCursor matched;  // the pattern after reading the folded text
  kelvo::glob::GlobCursor covered;  // the declared patterns after reading it
  bool protects_below = true;
  bool below_a_prefix = false;
};

struct Folder {
  Place as_typed, resolved;
  std::size_t depth = 0;           // components of the as-typed path
  bool ends_in_separator = false;  // the as-typed text ends in "/" (the root)
  // Nothing below can be answered: no spelling the pattern can still match,
  // or one no declared pattern can still cover. Its entries are only counted
  // and its folders entered as any other, as the visit limit counts them.
  bool barren = false;
  HeldFolder parent;  // the open folder it was listed in, when held
  std::string name;
};

bool barren(const Place& typed, const Place& real, bool one_spelling) {
  if (typed.covered.dead() || (!one_spelling && real.covered.dead())) return true;
  return typed.matched.dead() && (one_spelling || real.matched.dead());
}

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

  // Each folder's folded path is read once, into cursors; an entry reads
  // only "/name" from there, through machines that remember their steps.
  std::u32string folded_path;
  auto place = [&](const Spelling& spelling, const Path& path) {
    Place out{path.native(), {}, {}, spelling.protects_below(path), spelling.below_a_prefix(path)};
    folded_path.clear();
    append_folded(out.text, folded_path);
    out.matched = matcher->cursor(folded_path);
    if (spelling.covered) out.covered = spelling.covered->cursor(folded_path);
    return out;
  };
  Folder root;
  root.as_typed = place(typed, base);
  root.resolved = place(real, resolved_base);
  root.depth = component_count(base);
  root.ends_in_separator = !base.native().empty() && base.native().back() == '/';
  root.barren = barren(root.as_typed, root.resolved, one_spelling);
  kelvo::glob::GlobMachine match_machine(root.as_typed.matched);
  kelvo::glob::GlobMachine typed_cover_machine(root.as_typed.covered);
  kelvo::glob::GlobMachine real_cover_machine(root.resolved.covered);
  const std::size_t held_below = component_count(base) + kHeldDepth;
  std::vector<Folder> stack;
  stack.push_back(std::move(root));
  std::vector<FileGlobEntry> found;
  std::uint64_t visited = 0;
  // Reused for every folder and entry.
  std::vector<std::max_align_t> listing_buffer(32 * 1024 / sizeof(std::max_align_t));
  std::u32string folded_name;
  Place typed_entry, real_entry;
  while (!stack.empty()) {
    const Folder folder = std::move(stack.back());
    stack.pop_back();
    const HeldFolder listed = open_folder(folder.resolved.text, folder.parent, folder.name);
    if (!listed) continue;
    const bool hold = folder.depth < held_below;
    Listing listing(listed->fd(), listing_buffer);
    while (const struct dirent64* entry = listing.next()) {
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
        have_info = ::fstatat(listed->fd(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0;
        return have_info;
      };
      if (entry->d_type == DT_UNKNOWN && !read_info()) continue;
      const bool is_file = have_info ? S_ISREG(info.st_mode) : entry->d_type == DT_REG;
      const bool is_dir = have_info ? S_ISDIR(info.st_mode) : entry->d_type == DT_DIR;
      if (!is_file && !is_dir) continue;
      if (is_dir && depth_bound && folder.depth + 1 >= *depth_bound) continue;
      if (is_file && folder.barren) continue;

      // The folder's paths were matched once; only "/name" is read here.
      folded_name.clear();
      if (!folder.barren) {
        if (!folder.ends_in_separator) folded_name += U'/';
        append_folded(name, folded_name);
      }
      if (is_file && !match_machine.matches(folder.as_typed.matched, folded_name) &&
          (one_spelling || !match_machine.matches(folder.resolved.matched, folded_name)))
        continue;
      if (is_file &&
          (!typed_cover_machine.matches(folder.as_typed.covered, folded_name) ||
           (!one_spelling && !real_cover_machine.matches(folder.resolved.covered, folded_name))))
        continue;
      auto extend = [&](const Place& parent, Place& child) {
        child.text = parent.text;
        append_name(child.text, name);
      };
      extend(folder.as_typed, typed_entry);
      const Place& real_path = one_spelling ? typed_entry : real_entry;
      if (!one_spelling) extend(folder.resolved, real_entry);
      auto refused = [&](const Spelling& spelling, const Place& parent, const Place& child) {
        return parent.protects_below && spelling.denied(child.text);
      };

      if (is_file) {
        if (refused(typed, folder.as_typed, typed_entry) ||
            (!one_spelling && refused(real, folder.resolved, real_path)))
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
      Folder child;
      child.as_typed = typed_entry;
      child.resolved = real_path;
      child.depth = folder.depth + 1;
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
      child.barren = folder.barren;
      if (folder.barren) {
        child.as_typed.matched = child.as_typed.covered = {};
        child.resolved.matched = child.resolved.covered = {};
      } else {
        auto advance = [&](const Place& parent, Place& place, kelvo::glob::GlobMachine& covers) {
          place.matched = match_machine.advanced(parent.matched, folded_name);
          place.covered = covers.advanced(parent.covered, folded_name);
        };
        advance(folder.as_typed, child.as_typed, typed_cover_machine);
        if (one_spelling) {
          child.resolved.matched = child.as_typed.matched;
          child.resolved.covered = child.as_typed.covered;
        } else {
          advance(folder.resolved, child.resolved, real_cover_machine);
        }
        child.barren = barren(child.as_typed, child.resolved, one_spelling);
      }
      if (hold) child.parent = listed;
      child.name = name;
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
