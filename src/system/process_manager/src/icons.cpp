#include <sys/stat.h>

#include "kelvo/process_manager/process_manager.h"

namespace kelvo::process_manager {

namespace {

// The bundle a path lies in: up to its first ".app/", or the path itself
// when it ends in ".app".
std::optional<std::string> bundle_of(const std::string& path) {
  if (auto at = path.find(".app/"); at != std::string::npos) return path.substr(0, at + 4);
  if (path.ends_with(".app")) return path;
  return std::nullopt;
}

bool has_metadata(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

}  // namespace

std::optional<std::string> resolve_group_icon(const AppGroup& group,
                                              const std::filesystem::path& cache_dir,
                                              IconService& icons, const std::string& home) {
  for (const auto& child : group.children)
    if (auto bundle = bundle_of(child.path))
      if (auto icon = icons.extract_app_icon(*bundle, cache_dir)) return icon;
  const std::string& app = group.app_name;
  for (const std::string& candidate :
       {"/Applications/" + app + ".app", "/System/Applications/" + app + ".app",
        "/System/Applications/Utilities/" + app + ".app",
        "/System/Library/CoreServices/" + app + ".app", home + "/Applications/" + app + ".app"}) {
    if (!has_metadata(candidate)) continue;
    if (auto icon = icons.extract_app_icon(candidate, cache_dir)) return icon;
  }
  return std::nullopt;
}

}  // namespace kelvo::process_manager
