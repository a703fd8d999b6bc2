/*
 * Compiles the built-in and the user's ignore patterns into one list of globs and tests names
 * against it; one matching glob is enough, and an empty list matches nothing.
 */
#include "kelvo/file_index/recent_ignore.h"

#include "glob.h"
#include "kelvo/base/utf8.h"

namespace kelvo::file_index {

RecentIgnoreSet::RecentIgnoreSet() = default;
RecentIgnoreSet::~RecentIgnoreSet() = default;
RecentIgnoreSet::RecentIgnoreSet(RecentIgnoreSet&&) noexcept = default;
RecentIgnoreSet& RecentIgnoreSet::operator=(RecentIgnoreSet&&) noexcept = default;

bool RecentIgnoreSet::matches(std::string_view name) const {
  for (const Glob& glob : globs_) {
    if (glob.matches(name)) return true;
  }
  return false;
}

RecentIgnoreSet build_recent_ignore(const std::vector<std::string>& user_patterns) {
  RecentIgnoreSet set;
  auto add = [&](std::string_view pattern) {
    // A pattern that does not compile is skipped without a report, so one bad user entry leaves
    // the others working.
    if (auto glob = Glob::compile(utf8::trim_white_space(pattern),
                                  {.case_insensitive = true, .braces = true})) {
      set.globs_.push_back(std::move(*glob));
    }
  };
  for (std::string_view pattern : DEFAULT_RECENT_IGNORE_PATTERNS) add(pattern);
  for (const std::string& pattern : user_patterns) add(pattern);
  return set;
}

}  // namespace kelvo::file_index
