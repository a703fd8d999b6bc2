/*
 * Builds the rules of a walk and applies them to single paths. parent_levels collects the ignore
 * files above the root, the walk appends a level from read_ignore_level for each folder that has
 * rules, and decide searches that chain. The chain must stay outermost first, because decide reads
 * it from the back. The exclusions from build_overrides form a separate set that decide does not
 * consult.
 */
#include "walk_rules.h"

#include "text.h"

namespace kelvo::file_index::walk_rules {

std::string join(const std::string& folder, std::string_view name) {
  std::string path = folder;
  // The root already ends in a separator: "/" and "a" give "/a", not "//a".
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

std::shared_ptr<const IgnoreLevel> read_ignore_level(WalkFileSystem& file_system,
                                                     const std::string& folder,
                                                     const IgnoreFilesPresent& present) {
  auto level = std::make_shared<IgnoreLevel>();
  level->folder = folder;
  bool any = false;
  for (std::size_t i = 0; i < kIgnoreFiles.size(); ++i) {
    if (!present[i]) continue;
    const std::string file = join(folder, kIgnoreFiles[i]);
    if (auto contents = file_system.read_file(file)) {
      level->by_precedence[i].add_file_contents(*contents);
      // Files holding no rules leave this false, so the caller gets null and the chain does not
      // grow.
      any = any || !level->by_precedence[i].empty();
    }
  }
  return any ? level : nullptr;
}

IgnoreDecision decide(const IgnoreChain& chain, const std::string& path, std::string_view name,
                      bool is_dir) {
  // The kind of file outranks depth: a match in an outer folder's .ignore wins over one in an
  // inner folder's .gitignore. Within one kind the innermost folder is asked first.
  for (std::size_t kind = 0; kind < 3; ++kind) {
    for (auto level = chain.rbegin(); level != chain.rend(); ++level) {
      const IgnoreRules& rules = (*level)->by_precedence[kind];
      if (rules.empty()) continue;
      const std::string& folder = (*level)->folder;
      // Rules see the path relative to their own folder: for "/a/b" the skip is 5, so "/a/b/c/d"
      // becomes "c/d". For "/" it is 1, as the root is its own separator.
      const std::size_t skip = folder.size() == 1 ? 1 : folder.size() + 1;
      if (path.size() <= skip) continue;
      const IgnoreDecision decision =
          rules.decide(std::string_view(path).substr(skip), name, is_dir);
      if (decision != IgnoreDecision::None) return decision;
    }
  }
  return IgnoreDecision::None;
}

bool is_package(std::string_view name) {
  const auto extension = text::extension_of(name);
  // An extension that is empty or not valid UTF-8 cannot name a package.
  if (!extension || text::valid_or_empty(*extension).empty()) return false;
  const std::string lowered = text::lower(*extension);
  for (std::string_view package : PACKAGE_EXTENSIONS) {
    if (lowered == package) return true;
  }
  return false;
}

IgnoreRules build_overrides(const std::vector<std::string>& exclude_patterns) {
  IgnoreRules overrides;
  for (std::string_view pattern : BUILTIN_EXCLUDES) overrides.add_line(pattern);
  // Added after the built-in lines, since in gitignore syntax a later match outweighs an earlier
  // one.
  for (const std::string& pattern : exclude_patterns) overrides.add_line(pattern);
  return overrides;
}

std::string without_trailing_separators(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Done after the trimming, so "./" ends as "." and not as an empty path, which walk_root answers
  // with an empty result; "./a/" becomes "a".
  if (path.starts_with("./")) path.erase(0, 2);
  return path;
}

// The ignore files of the folders above the root, outermost first.
IgnoreChain parent_levels(WalkFileSystem& file_system, const std::string& root) {
  std::vector<std::string> folders;
  // Climbs from the inside out: "/a/b" yields "/a" and "/", while the relative "a/b" yields "a"
  // and stops at the empty parent.
  for (auto parent = text::parent_of(root); parent && !parent->empty();
       parent = text::parent_of(*parent)) {
    folders.emplace_back(*parent);
  }
  IgnoreChain chain;
  // Reversed to put the outermost folder first, the order decide depends on.
  for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
    // Above the root there is no listing: every file is tried.
    const IgnoreFilesPresent present{true, true, file_system.is_directory(join(*folder, ".git"))};
    if (auto level = read_ignore_level(file_system, *folder, present))
      chain.push_back(std::move(level));
  }
  return chain;
}

}  // namespace kelvo::file_index::walk_rules
