#pragma once
// The glob set that keeps clutter (logs, caches, temporary, lock and
// partial-download files, dependency folders) out of the recent-files list.
// Patterns match one name at a time, ignoring case.

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::file_index {

inline constexpr std::array<std::string_view, 34> DEFAULT_RECENT_IGNORE_PATTERNS = {
    "venv",
    "env",
    "out",
    "tmp",
    "temp",
    "cache",
    "Caches",
    "log",
    "logs",
    "*.musiclibrary",
    "*.tvlibrary",
    "*.log",
    "*.tmp",
    "*.temp",
    "*.swp",
    "*.swo",
    "*.bak",
    "*.cache",
    "*.lock",
    "*.pid",
    "*.pyc",
    "*.o",
    "*.d",
    "*.class",
    "*.db-wal",
    "*.db-shm",
    "*.sqlite-wal",
    "*.sqlite-shm",
    "*.crdownload",
    "*.part",
    "*.download",
    "*~",
    "package-lock.json",
    "pnpm-lock.yaml"};

class Glob;

class RecentIgnoreSet {
 public:
  RecentIgnoreSet();
  ~RecentIgnoreSet();
  RecentIgnoreSet(RecentIgnoreSet&&) noexcept;
  RecentIgnoreSet& operator=(RecentIgnoreSet&&) noexcept;

  bool matches(std::string_view name) const;

 private:
  friend RecentIgnoreSet build_recent_ignore(const std::vector<std::string>& user_patterns);
  std::vector<Glob> globs_;
};

// The built-in patterns, then the user's; patterns that do not compile are skipped.
RecentIgnoreSet build_recent_ignore(const std::vector<std::string>& user_patterns);

}  // namespace kelvo::file_index
