// The glob walk beside a plain one that judges every entry by its whole
// path, one scope call after the other: the answers and refusals must agree
// on a tree with links, protected folders, mixed case, names that are not
// UTF-8, a deep chain and more entries than some visit limits allow.

#include <dirent.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <climits>

#include "bounded_read.h"
#include "kelvo/base/utf8.h"
#include "kelvo/extension_permissions/expand_tilde.h"
#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/extension_permissions/files_scope.h"
#include "scope_fixture.h"
#include "scoped_glob.h"

namespace kelvo::file_access::scope_tests {
namespace {

namespace files_scope = extension_permissions::files_scope;
using Answer = kelvo::Expected<std::vector<FileGlobEntry>, kelvo::AppError>;

// Counts the non-empty parts of a path, with the root as one of them: "/home/u" gives "/", "home"
// and "u", so 3. The empty part behind a trailing slash does not count.
std::size_t reference_components(const Path& path) {
  std::size_t n = 0;
  for (const auto& part : path) n += !part.empty();
  return n;
}

// Both bounds are exclusive and an unset bound admits everything: with modified_after_ms at 1000,
// a time of 1000 is out and 1001 is in.
bool reference_in_window(std::int64_t mtime, const FileGlobEntriesOptions& options) {
  return (!options.modified_after_ms || mtime > *options.modified_after_ms) &&
         (!options.modified_before_ms || mtime < *options.modified_before_ms);
}

// The routine step by step, each entry's paths built whole and judged by
// the scope operations themselves.
Answer plain_glob(const extension_permissions::ExtensionPermissionRegistry& registry,
                  const std::string& extension, const std::string& pattern,
                  const FileGlobEntriesOptions& options, const ScopeEnv& env, std::uint64_t limit) {
  // The order of the checks before the walk is part of the answer, because the test compares error
  // texts: a request that breaks two rules must be refused for the same one on both sides.
  if (auto allowed = registry.check(extension, "files:read"); !allowed)
    return kelvo::Unexpected(allowed.error());
  if (auto valid = files_scope::validate_files_read_pattern(pattern); !valid)
    return kelvo::Unexpected(valid.error());
  const Path expanded = extension_permissions::expand_tilde(pattern, env.home);
  const Path prefix = files_scope::glob_literal_prefix(expanded);
  if (prefix.empty() || !prefix.is_absolute())
    return kelvo::Unexpected(kelvo::AppError::validation(
        "files:glob pattern must begin with an absolute literal prefix to enumerate from (e.g. "
        "'C:/Steam/appcache/**'), got: '" +
        pattern + "'"));
  auto patterns = registry.string_array_args(extension, "files:read");
  if (!patterns) return kelvo::Unexpected(patterns.error());
  auto outside = [&] {
    return kelvo::Unexpected(kelvo::AppError::validation(
        "files:glob pattern '" + pattern + "' is outside the declared files:read scope"));
  };
  std::error_code error;
  // If the prefix is itself a file, the walk starts at its parent, so that the file turns up as an
  // ordinary entry.
  const Path base = fs::is_regular_file(prefix, error) ? prefix.parent_path() : prefix;
  const Path resolved_base = fs::canonical(base, error);
  // A base that cannot be resolved, such as a missing folder, is still refused when it is
  // protected or out of scope. Otherwise the answer is empty and not an error.
  if (error) {
    if (auto denied = files_scope::check_path_denied(base, env.home, env.protected_roots); !denied)
      return kelvo::Unexpected(denied.error());
    if (!files_scope::glob_prefix_plausibly_in_scope(base, *patterns, env.home)) return outside();
    return std::vector<FileGlobEntry>{};
  }
  // Resolved entries are judged against a resolved home and resolved roots. With a link in either,
  // the two spellings would not line up.
  const Path home = resolved_or_given(env.home);
  std::vector<Path> roots;
  for (const auto& root : env.protected_roots) roots.push_back(resolved_or_given(root));
  if (auto denied = files_scope::check_path_denied(base, env.home, env.protected_roots); !denied)
    return kelvo::Unexpected(denied.error());
  if (auto denied = files_scope::check_path_denied(resolved_base, home, roots); !denied)
    return kelvo::Unexpected(denied.error());
  // One plausible spelling is enough to start the walk, whereas a denial of either one has already
  // ended it above. Files are held to both spellings later.
  if (!files_scope::glob_prefix_plausibly_in_scope(base, *patterns, env.home) &&
      !files_scope::glob_prefix_plausibly_in_scope(resolved_base, *patterns, home))
    return outside();
  auto matcher = files_scope::compile_expanded_glob(kelvo::utf8::lossy(expanded.native()), pattern);
  if (!matcher) return kelvo::Unexpected(matcher.error());
  const auto depth_bound = files_scope::glob_max_depth(expanded);

  // Neither the stack nor readdir gives a fixed order, and the outcome must not depend on one: the
  // entries are sorted at the end, and whether the limit is passed depends only on the total
  // visited.
  std::vector<Path> stack = {resolved_base};
  std::uint64_t visited = 0;
  std::vector<FileGlobEntry> found;
  while (!stack.empty()) {
    const Path folder = stack.back();
    stack.pop_back();
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) continue;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      // Every name but "." and ".." counts, matching or not, links and pipes included. With a
      // limit of 7 the eighth entry refuses the whole request, and nothing found so far is
      // returned.
      if (++visited > limit) {
        ::closedir(dir);
        return kelvo::Unexpected(kelvo::AppError::validation(
            "files:glob visited more than " + std::to_string(limit) + " entries under '" +
            base.string() + "' \u2014 narrow the pattern's literal prefix"));
      }
      const Path resolved = folder / name;
      struct stat info {};
      // lstat does not follow links, so a link is neither a regular file nor a folder below and
      // drops out without being answered or entered.
      if (::lstat(resolved.c_str(), &info) != 0) continue;
      const Path relative = resolved.lexically_relative(resolved_base);
      // The same entry in the spelling of the pattern: with base ~/Alias linking to ~/Real, the
      // entry ~/Real/sub/y.md has the relative path sub/y.md and is typed as ~/Alias/sub/y.md.
      const Path typed = relative.empty() ? resolved : base / relative;
      auto text = [](const Path& path) { return kelvo::utf8::lossy(path.native()); };
      if (S_ISREG(info.st_mode)) {
        // Either spelling may match the pattern, but the scope has to cover both and neither may
        // be protected. Otherwise a link could widen what was declared.
        if (!matcher->matches(text(typed)) && !matcher->matches(text(resolved))) continue;
        if (!files_scope::path_covered_by_patterns(*patterns, typed, env.home) ||
            !files_scope::check_path_denied(typed, env.home, env.protected_roots) ||
            !files_scope::path_covered_by_patterns(*patterns, resolved, home) ||
            !files_scope::check_path_denied(resolved, home, roots))
          continue;
        const auto mtime = metadata_mtime_ms(info);
        if (!reference_in_window(mtime, options)) continue;
        found.push_back({text(resolved), static_cast<std::uint64_t>(info.st_size), mtime});
      } else if (S_ISDIR(info.st_mode)) {
        // Entries of this folder would have one component more than the folder itself, so at the
        // bound there is nothing left to find in it.
        if (depth_bound && reference_components(typed) >= *depth_bound) continue;
        if (!files_scope::check_path_denied(typed, env.home, env.protected_roots) ||
            !files_scope::check_path_denied(resolved, home, roots))
          continue;
        // A folder needs only one plausible spelling to be entered, since it is not answered
        // itself and its files are judged again.
        if (!files_scope::glob_prefix_plausibly_in_scope(typed, *patterns, env.home) &&
            !files_scope::glob_prefix_plausibly_in_scope(resolved, *patterns, home))
          continue;
        stack.push_back(resolved);
      }
    }
    ::closedir(dir);
  }
  // Newest first when asked for, with equal times falling back to path order, which is also the
  // order for any other sort.
  std::stable_sort(found.begin(), found.end(), [&](const FileGlobEntry& a, const FileGlobEntry& b) {
    if (options.sort == GlobSort::ModifiedDesc && a.mtime_ms != b.mtime_ms)
      return a.mtime_ms > b.mtime_ms;
    return a.path < b.path;
  });
  // The cut comes after the sort, so the first entries in the requested order survive. An unset
  // maximum gives 256, 0 gives 1 and 1000 gives 256.
  found.resize(std::min<std::size_t>(
      found.size(), std::clamp<std::uint32_t>(options.max_results.value_or(256), 1, 256)));
  return found;
}

// Flattens an answer to text, so that one string comparison covers the error kind and message, or
// each path, size and time in order.
std::string described(const Answer& answer) {
  if (!answer) return "error " + std::string(answer.error().kind()) + ": " + answer.error().text();
  std::string out;
  for (const auto& entry : *answer)
    out +=
        entry.path + " " + std::to_string(entry.size) + " " + std::to_string(entry.mtime_ms) + "\n";
  return out;
}

class ScopedGlobReferenceTest : public ScopeFixture {
 protected:
  ScopedGlobReferenceTest() {
    std::int64_t stamp = 1'000;
    int written = 0;
    auto file = [&](const fs::path& path, const std::string& content = "x") {
      write(path, content);
      // The time is taken before stamp moves on, and stamp stays put after each third file. The
      // third and fourth files therefore share 1014 seconds, which exercises the tie-break by
      // path.
      struct utimbuf times {
        stamp, stamp
      };
      if (++written % 3 != 0) stamp += 7;  // some times repeat
      ::utime(path.c_str(), &times);
    };
    // Each file holds its own name as content, so sizes differ between entries and a mixed-up size
    // shows in the comparison.
    for (const auto* name : {"a.md", "B.MD", ".hidden.md", "plan.md", "x.txt", "old/a.md",
                             "old/deep/c.md", "{x}.md", "[1].md", "report-1/inner.txt",
                             "Report_2.pdf", "caf\u00e9.md", "CAF\u00c9.MD", "\xff\xfe.md", "k.md"})
      file(home / "Notes" / name, name);
    file(home / "Music" / "x" / "song.md");
    file(home / "Music" / "y.txt");
    file(home / ".ssh" / "id_rsa");
    file(home / ".SSH" / "id_rsa");
    file(home / ".config" / "gcloud" / "credentials.db");
    file(home / ".config" / "settings.ini");
    file(dirs.app_data / "kelvo_data.db");
    file(home / "Elsewhere" / "e.md");
    file(home / "Real" / "x.md");
    file(home / "Real" / "sub" / "y.md");
    fs::create_symlink(home / "Notes" / "a.md", home / "Notes" / "link.md");
    fs::create_symlink(home / "Elsewhere", home / "Notes" / "dirlink");
    fs::create_symlink(home / "Real", home / "Alias");
    ::mkfifo((home / "Notes" / "pipe.md").c_str(), 0600);
    // Deeper than the walk keeps folders open for.
    fs::path deep = home / "Deep";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
    for (int level = 0; level < 70; ++level) deep /= "d" + std::to_string(level % 3);
#pragma GCC diagnostic pop
    file(deep / "bottom.md");
    file(home / "Deep" / "d0" / "top.MD");
  }
};

TEST_F(ScopedGlobReferenceTest, AnswersAndRefusesAsTheWalkDoneEntryByEntry) {
  // The sets include a link and its target declared together and apart, and a pattern with an
  // unclosed bracket, which both walks must treat alike.
  const std::vector<std::vector<std::string>> declared_sets = {
      {"~/**"},
      {"~/Notes/**"},
      {"~/Notes/*.md", "~/Music/**"},
      {"~/**/*.MD"},
      {"~/Real/**", "~/Alias/**"},
      {"~/Alias/**"},
      {"~/[bad"},
  };
  const std::vector<std::string> patterns = {
      "~/**",
      "~/**/*.md",
      "~/**/report*",
      "~/Notes/*.md",
      "~/Notes/**/*.{md,txt}",
      "~/N*/a*",
      "~/Mu*/x/*.md",
      "~/Notes/plan.md",
      "~/Notes/old",
      "~/Alias/**/*.md",
      "~/Real/**",
      "~/.ssh/*",
      "~/Other/*.md",
      "~/Notes/\\{x\\}.md",
      "~/Deep/**/*.md",
      "~/Notes/caf*",
      "~/*/?.md",
      "~/Notes/*",
      "~/*",
  };
  // Bounds are in milliseconds while the files are stamped in seconds. The window leaves out the
  // first two files, at 1000 and 1007 seconds, and those from 1105 seconds on.
  const std::vector<FileGlobEntriesOptions> option_sets = {
      {},
      {.max_results = 3, .sort = GlobSort::ModifiedDesc},
      {.modified_after_ms = 1'010'000, .modified_before_ms = 1'100'000},
  };
  std::size_t answered = 0, refused = 0;
  for (const auto& declared : declared_sets) {
    declare(declared);
    for (const auto& pattern : patterns)
      for (const auto& options : option_sets)
        for (const std::uint64_t limit : {std::uint64_t{7}, std::uint64_t{40}, kGlobVisitLimit}) {
          const auto fast =
              files_glob_entries_inner(registry, "ext", pattern, options, env(), limit);
          const auto plain = plain_glob(registry, "ext", pattern, options, env(), limit);
          ASSERT_EQ(described(fast), described(plain))
              << pattern << " declared " << declared.front() << " limit " << limit;
          (fast ? answered : refused) += 1;
          // An answer that holds entries counts a second time, so answered can exceed the number
          // of successful calls.
          if (fast && !fast->empty()) ++answered;
        }
  }
  // The table reaches both sides of every rule.
  EXPECT_GT(answered, 300u);
  // Without these floors the comparison could pass on a table where nearly every request is
  // refused, or nearly none.
  EXPECT_GT(refused, 100u);
}

}  // namespace
}  // namespace kelvo::file_access::scope_tests
