/*
 * Tells whether the walk would have left out a given path, so that single paths can be judged
 * without walking. excludes finds the root of the path and repeats the walk's decisions folder by
 * folder, with the user's patterns and the ignore files met on the way. Ignore files are read on
 * demand and cached per folder; is_live_ignore_file drops a folder's cached entry when its ignore
 * file is reported.
 */
#include <mutex>
#include <unordered_map>

#include "kelvo/file_index/watcher.h"
#include "text.h"
#include "walk_rules.h"

namespace kelvo::file_index {
namespace {

using walk_rules::IgnoreChain;
using walk_rules::IgnoreLevel;

// Folders whose ignore files are remembered; past it the memory starts over.
constexpr std::size_t kMaxCachedFolders = 100'000;

// The character after the root must be a separator: "/home/ab" starts with "/home/a" but is not
// within it.
bool is_within(const std::string& path, const std::string& root) {
  if (path == root) return true;
  if (root == "/") return path.starts_with('/');
  return path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/';
}

}  // namespace

struct ExclusionSet::Impl {
  struct Root {
    std::string path;
    IgnoreChain above;  // the ignore files of the folders above it
  };
  std::vector<Root> roots;
  IgnoreRules overrides;
  std::shared_ptr<WalkFileSystem> file_system = real_walk_file_system();
  mutable std::mutex cache_mutex;
  mutable std::unordered_map<std::string, std::shared_ptr<const IgnoreLevel>> levels;

  // The first root in the given order wins, which matters when one root lies inside another.
  const Root* root_of(const std::string& path) const {
    for (const Root& root : roots) {
      if (is_within(path, root.path)) return &root;
    }
    return nullptr;
  }

  // The lock is released while the disk is read. Two threads may read the same folder; emplace
  // keeps the first result. An empty pointer is cached too, so a folder that yielded no level is
  // not read again.
  std::shared_ptr<const IgnoreLevel> level(const std::string& folder) const {
    {
      std::lock_guard lock(cache_mutex);
      if (auto found = levels.find(folder); found != levels.end()) return found->second;
    }
    auto read = walk_rules::read_ignore_level(*file_system, folder, {true, true, true});
    std::lock_guard lock(cache_mutex);
    // Chains in use hold shared pointers to their levels, so clearing the map does not pull them
    // away.
    if (levels.size() >= kMaxCachedFolders) levels.clear();
    levels.emplace(folder, read);
    return read;
  }

  void forget(const std::string& folder) const {
    std::lock_guard lock(cache_mutex);
    levels.erase(folder);
  }
};

ExclusionSet::ExclusionSet(std::vector<std::string> roots,
                           const std::vector<std::string>& exclude_patterns)
    : impl_(std::make_unique<Impl>()) {
  impl_->overrides = walk_rules::build_overrides(exclude_patterns);
  for (std::string& root : roots) {
    std::string path = walk_rules::without_trailing_separators(std::move(root));
    if (path.empty()) continue;
    // Must run before `path` is moved into the root on the next line. These levels are read once
    // here and are not part of the cache.
    IgnoreChain above = walk_rules::parent_levels(*impl_->file_system, path);
    impl_->roots.push_back({std::move(path), std::move(above)});
  }
}

ExclusionSet::~ExclusionSet() = default;

bool ExclusionSet::excludes(const std::string& path, bool is_dir) const {
  const Impl::Root* root = impl_->root_of(path);
  // A path outside the roots counts as excluded, while a root itself is kept whatever the patterns
  // say.
  if (root == nullptr) return true;
  if (path == root->path) return false;
  // Length of the root plus its separator: 8 for "/home/u", but 1 for "/", which is its own
  // separator.
  const std::size_t skip = root->path == "/" ? 1 : root->path.size() + 1;
  const std::string_view relative = std::string_view(path).substr(skip);

  // The walk's own order: each folder on the way down is tested before it is
  // entered, then its ignore files join the chain for what lies inside.
  IgnoreChain chain = root->above;
  if (auto level = impl_->level(root->path)) chain.push_back(std::move(level));
  std::size_t start = 0;
  // For "/home/u/src/a.txt" under "/home/u" the first round tests "src" as a folder with the
  // absolute path "/home/u/src" (8 + 3 characters), the second "src/a.txt" as the last component.
  for (;;) {
    const std::size_t slash = relative.find('/', start);
    const bool last = slash == std::string_view::npos;
    const std::size_t end = last ? relative.size() : slash;
    const std::string_view name = relative.substr(start, end - start);
    const bool folder = !last || is_dir;
    const std::string prefix(relative.substr(0, end));
    if (impl_->overrides.decide(prefix, name, folder) == IgnoreDecision::Ignore) return true;
    const std::string absolute = path.substr(0, skip + end);
    if (walk_rules::decide(chain, absolute, name, folder) == IgnoreDecision::Ignore) return true;
    // Precedes the package test, so a package itself is not excluded, only what lies inside it.
    if (last) return false;
    if (walk_rules::is_package(name)) return true;  // recorded, never entered
    if (auto level = impl_->level(absolute)) chain.push_back(std::move(level));
    start = slash + 1;
  }
}

// Differs from excludes for packages: they are recorded but not entered, unless the package is
// itself a root.
bool ExclusionSet::enters(const std::string& folder) const {
  if (excludes(folder, true)) return false;
  const Impl::Root* root = impl_->root_of(folder);
  if (root != nullptr && folder == root->path) return true;
  const auto name = text::file_name_of(folder);
  return !name || !walk_rules::is_package(*name);
}

// Not a pure question: a true answer has also forgotten the folder's cached level, so the next
// excludes call reads the changed file.
bool ExclusionSet::is_live_ignore_file(const std::string& path) const {
  constexpr std::string_view kRepositoryExclude = "/.git/info/exclude";
  std::string folder;
  if (path.ends_with(kRepositoryExclude)) {
    // "/home/u/p/.git/info/exclude" holds rules for "/home/u/p", not for the folder it lies in.
    folder = path.substr(0, path.size() - kRepositoryExclude.size());
  } else {
    const auto name = text::file_name_of(path);
    const auto parent = text::parent_of(path);
    if (!name || !parent || (*name != ".gitignore" && *name != ".ignore")) return false;
    folder = std::string(*parent);
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // g++ 12 false positive (GCC bug 105329)
  // The suffix was the whole path, which means a repository at the file system root.
  if (folder.empty()) folder = "/";
#pragma GCC diagnostic pop
  if (impl_->root_of(folder) == nullptr || !enters(folder)) return false;
  impl_->forget(folder);
  return true;
}

std::shared_ptr<const ExclusionSet> build_exclusion_set(
    std::vector<std::string> roots, const std::vector<std::string>& exclude_patterns) {
  return std::make_shared<const ExclusionSet>(std::move(roots), exclude_patterns);
}

}  // namespace kelvo::file_index
