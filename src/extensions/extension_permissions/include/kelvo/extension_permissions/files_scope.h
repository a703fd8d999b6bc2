#pragma once
// The scope of "files:read": a path is in an extension's scope when one of
// the glob patterns it declared matches the whole path and the path lies in
// no protected location (credential and key stores, system directories,
// developer tools' credential files, and the application's own directories
// that callers pass as extra roots). Pure functions over their arguments.
//
// Declared patterns are compiled case-insensitively, "*" and "?" also
// matching "/", a backslash escaping the next character; "~" and a leading
// "~/" stand for the home directory.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/glob.h"

namespace kelvo::extension_permissions::files_scope {

using Path = std::filesystem::path;

// The protected locations under and outside `home`, in the order their
// refusals are tested.
std::vector<Path> deny_roots(const Path& home);
// The shorter list that guards the files network requests take secrets from.
std::vector<Path> secret_source_deny_roots(const Path& home);

// Whether `path` lies at or below `prefix`, by whole components; retried on
// the lower-cased text of both.
bool starts_with_case_aware(const Path& path, const Path& prefix);

kelvo::Expected<void, kelvo::AppError> check_path_denied(const Path& path, const Path& home,
                                                         const std::vector<Path>& extra_roots);

// The manifest rule for one declared pattern.
kelvo::Expected<void, kelvo::AppError> validate_files_read_pattern(std::string_view pattern);

// One compiled pattern.
class ScopeGlob {
 public:
  bool matches(std::string_view path_text) const { return glob_.matches(path_text); }
  // The path as matching compares it (case-folded code points), so one path
  // tested against several globs is folded once.
  static std::u32string fold(std::string_view path_text);
  bool matches_folded(std::u32string_view folded) const { return glob_.matches_folded(folded); }
  // Matching part-way: a walk reads each folder's path once.
  kelvo::glob::GlobCursor cursor(std::u32string_view folded) const { return glob_.cursor(folded); }

 private:
  friend kelvo::Expected<ScopeGlob, kelvo::AppError> compile_expanded_glob(std::string_view,
                                                                           std::string_view);
  friend class DeclaredPatterns;
  kelvo::glob::Glob glob_;
};

// Why `pattern` is no glob of this dialect (unclosed class or group, a
// trailing backslash, a NUL byte, too many alternatives); none when it is one.
std::optional<std::string> glob_syntax_error(std::string_view pattern);

// `expanded` after "~" expansion; `as_declared` names the pattern in the error.
kelvo::Expected<ScopeGlob, kelvo::AppError> compile_expanded_glob(std::string_view expanded,
                                                                  std::string_view as_declared);

// An extension's declared patterns compiled once into one set, so one call
// (a walk that tests many hits) does not compile them per path, and a path
// is tested against all of them in one pass.
class DeclaredPatterns {
 public:
  static kelvo::Expected<DeclaredPatterns, kelvo::AppError> compile(
      const std::vector<std::string>& patterns, const Path& home);
  kelvo::Expected<void, kelvo::AppError> covers(const Path& path) const;
  // `folded` as ScopeGlob::fold gives it.
  bool covers_folded(std::u32string_view folded) const { return set_.matches_folded(folded); }
  // Covering part-way: a walk reads each folder's path once.
  kelvo::glob::GlobCursor cursor(std::u32string_view folded) const { return set_.cursor(folded); }

 private:
  kelvo::glob::GlobSet set_;
};

// compile, then covers; recently compiled sets are kept, so repeated calls
// with one extension's list compile it once.
kelvo::Expected<void, kelvo::AppError> path_covered_by_patterns(
    const std::vector<std::string>& patterns, const Path& path, const Path& home);

// The leading components before the first one holding "*", "?", "[" or "{".
Path glob_literal_prefix(const Path& pattern);
// None when the pattern holds "**"; else its component count, the root counting.
std::optional<std::size_t> glob_max_depth(const Path& pattern);
// Whether some pattern could match at or below `folder`.
bool glob_prefix_plausibly_in_scope(const Path& folder, const std::vector<std::string>& patterns,
                                    const Path& home);

}  // namespace kelvo::extension_permissions::files_scope
