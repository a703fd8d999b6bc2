#include "fs_runtime_scope.h"

#include <algorithm>

#include "resolve_path.h"

namespace kelvo::app_config {
namespace {

std::filesystem::path resolved(const std::filesystem::path& path) {
  return detail::resolve_path(path).value_or(path.lexically_normal());
}

bool is_within(const std::filesystem::path& path, const std::filesystem::path& directory) {
  auto [dir_end, path_it] =
      std::mismatch(directory.begin(), directory.end(), path.begin(), path.end());
  return dir_end == directory.end() && path_it != path.end();
}

}  // namespace

void FsRuntimeScope::allow_file(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  entries_.push_back({resolved(path), Reach::File});
}

void FsRuntimeScope::allow_directory(const std::filesystem::path& path, bool recursive) {
  std::lock_guard lock(mutex_);
  entries_.push_back({resolved(path), recursive ? Reach::Subtree : Reach::Children});
}

bool FsRuntimeScope::admits(const std::filesystem::path& path) const {
  std::lock_guard lock(mutex_);
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) {
    if (path == entry.path) return true;
    switch (entry.reach) {
      case Reach::File:
        return false;
      case Reach::Children:
        return path.parent_path() == entry.path;
      case Reach::Subtree:
        return is_within(path, entry.path);
    }
    return false;
  });
}

}  // namespace kelvo::app_config
