#include "app_location.h"

#include <cstdlib>
#include <system_error>

#include "kelvo/base/utf8.h"

namespace kelvo::search_engine {

namespace fs = std::filesystem;

std::optional<fs::path> home_folder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return fs::path(home);
}

bool is_within(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty()) continue;  // a trailing separator of the base
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

std::string display_path(std::string_view path) {
  const auto home = home_folder();
  if (!home) return std::string(path);
  const fs::path whole(path);
  const fs::path base = home->lexically_normal();
  if (!is_within(whole, base)) return std::string(path);
  const fs::path rest = whole.lexically_relative(base);
  if (rest.empty() || rest == ".") return "~";
  return "~/" + rest.string();
}

std::string display_parent_dir(std::string_view path) {
  const fs::path parent = fs::path(path).parent_path();
  const std::string text = parent.string();
  if (text.empty() || !utf8::is_valid(text)) return display_path(path);
  return display_path(text);
}

std::vector<fs::path> get_default_app_scan_paths() {
  std::vector<fs::path> paths = {"/Applications", "/System/Applications",
                                 "/System/Library/CoreServices/Applications",
                                 "/System/Library/CoreServices/Finder.app"};
  if (const auto home = home_folder()) {
    paths.push_back(*home / "Applications");
    std::error_code ignored;
    if (fs::is_directory(*home / "Applications (Parallels)", ignored)) {
      paths.push_back(*home / "Applications (Parallels)");
    }
  }
  return paths;
}

bool is_default_app_location(std::string_view path) {
  const fs::path whole(path);
  for (const fs::path& base : get_default_app_scan_paths()) {
    if (is_within(whole, base)) return true;
  }
  return false;
}

}  // namespace kelvo::search_engine
