#pragma once
// A compiled PCRE2 pattern in UTF mode with Unicode classes and case folding.
// Compiled once and shared read-only: matching allocates its own match data,
// so any thread may use it. A subject that is not valid UTF-8 never matches.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

class Regex {
 public:
  // One match: group 0 is the whole match; an unset group is none.
  struct Match {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::vector<std::optional<std::string_view>> groups;
    std::string_view group(std::size_t i) const {
      return i < groups.size() && groups[i] ? *groups[i] : std::string_view{};
    }
    bool has(std::size_t i) const { return i < groups.size() && groups[i].has_value(); }
  };

  // Patterns are fixed texts of the program; a pattern that does not compile aborts.
  explicit Regex(std::string_view pattern);
  // The same, each search giving up (as no match) once it has spent
  // `match_limit` steps of backtracking, so a hostile subject costs bounded time.
  Regex(std::string_view pattern, std::uint32_t match_limit);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  std::optional<Match> search(std::string_view subject, std::size_t from = 0) const;
  // The same, for a subject an earlier search has already found to be valid
  // UTF-8: skips the check, which would otherwise make a scan of many matches
  // quadratic.
  std::optional<Match> search_checked(std::string_view subject, std::size_t from) const;
  // Every non-overlapping match left to right, each replaced by what `fn` returns.
  std::string replace_all(std::string_view subject,
                          const std::function<std::string(const Match&)>& fn) const;
  // Only the leftmost match replaced.
  std::string replace_first(std::string_view subject,
                            const std::function<std::string(const Match&)>& fn) const;

 private:
  std::optional<Match> match(std::string_view subject, std::size_t from,
                             std::uint32_t options) const;

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvo
