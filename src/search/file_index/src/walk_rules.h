#pragma once
// What decides whether a walk records and enters an entry: the built-in and
// the user's exclusions (gitignore syntax, anchored at the root), the ignore
// files of the folders on the way down and above the root, and packages,
// which are recorded but never entered. Shared by the walk and by the
// watcher, so that both leave out exactly the same paths.

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ignore_rules.h"
#include "walker.h"

namespace kelvo::file_index::walk_rules {

// The ignore files of one folder, by precedence: .ignore, then .gitignore,
// then the repository's exclude file.
struct IgnoreLevel {
  std::string folder;
  std::array<IgnoreRules, 3> by_precedence;
};
using IgnoreChain = std::vector<std::shared_ptr<const IgnoreLevel>>;  // outermost first

// Which ignore files a folder holds, in precedence order.
using IgnoreFilesPresent = std::array<bool, 3>;
inline constexpr std::array<std::string_view, 3> kIgnoreFiles = {".ignore", ".gitignore",
                                                                 ".git/info/exclude"};

std::string join(const std::string& folder, std::string_view name);
// None when the folder holds no rule.
std::shared_ptr<const IgnoreLevel> read_ignore_level(WalkFileSystem& file_system,
                                                     const std::string& folder,
                                                     const IgnoreFilesPresent& present);
IgnoreDecision decide(const IgnoreChain& chain, const std::string& path, std::string_view name,
                      bool is_dir);
bool is_package(std::string_view name);
IgnoreRules build_overrides(const std::vector<std::string>& exclude_patterns);
std::string without_trailing_separators(std::string path);
// The ignore files of the folders above the root, outermost first.
IgnoreChain parent_levels(WalkFileSystem& file_system, const std::string& root);

}  // namespace kelvo::file_index::walk_rules
