#pragma once
// Lines of gitignore syntax. A rule without "/" (a trailing one aside)
// matches an entry's name at any depth; one with a "/" inside is anchored to
// the folder the rules belong to. A trailing "/" limits the rule to folders,
// a leading "!" turns it into an exception. Lines that do not compile are
// skipped.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "glob.h"

namespace kelvo::file_index {

enum class IgnoreDecision { None, Ignore, Whitelist };

class IgnoreRules {
 public:
  void add_line(std::string_view line);
  void add_file_contents(std::string_view contents);
  bool empty() const { return rules_.empty(); }

  // `relative` is the entry's path below the rules' folder, `name` its last component.
  // The last matching rule decides.
  IgnoreDecision decide(std::string_view relative, std::string_view name, bool is_dir) const;

 private:
  struct Rule {
    Glob glob;
    std::optional<std::string> literal;  // no wildcard: compared, not globbed
    bool negated = false;
    bool dir_only = false;
    bool anchored = false;
  };
  std::vector<Rule> rules_;
};

}  // namespace kelvo::file_index
