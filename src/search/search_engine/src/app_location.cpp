#include "app_location.h"

#include <cstdlib>
#include <functional>
#include <system_error>
#include <unordered_map>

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

namespace {

const std::vector<fs::path>& system_app_folders() {
  static const std::vector<fs::path> folders = {"/Applications", "/System/Applications",
                                                "/System/Library/CoreServices/Applications",
                                                "/System/Library/CoreServices/Finder.app"};
  return folders;
}

constexpr const char* kHomeAppFolder = "Applications";
constexpr const char* kParallelsAppFolder = "Applications (Parallels)";

}  // namespace

std::vector<fs::path> get_default_app_scan_paths() {
  std::vector<fs::path> paths = system_app_folders();
  if (const auto home = home_folder()) {
    paths.push_back(*home / kHomeAppFolder);
    std::error_code ignored;
    if (fs::is_directory(*home / kParallelsAppFolder, ignored)) {
      paths.push_back(*home / kParallelsAppFolder);
    }
  }
  return paths;
}

// The folders of get_default_app_scan_paths, tested without building the
// list: a row is built per listed application on every keystroke, and only a
// path inside the optional folder needs to know whether it exists.
bool is_default_app_location(std::string_view path) {
  const fs::path whole(path);
  for (const fs::path& base : system_app_folders()) {
    if (is_within(whole, base)) return true;
  }
  const auto home = home_folder();
  if (!home) return false;
  if (is_within(whole, *home / kHomeAppFolder)) return true;
  const fs::path parallels = *home / kParallelsAppFolder;
  std::error_code ignored;
  return is_within(whole, parallels) && fs::is_directory(parallels, ignored);
}

std::optional<std::string> application_folder_text(std::string_view path) {
  const auto uncached = [path]() -> std::optional<std::string> {
    if (is_default_app_location(path)) return std::nullopt;
    return display_parent_dir(path);
  };
  // Only a path in the optional folder asks the disk, whose answer may change.
  if (path.find(kParallelsAppFolder) != std::string_view::npos) return uncached();

  struct StringHash : std::hash<std::string_view> {
    using is_transparent = void;
  };
  struct Remembered {
    std::string home;
    std::unordered_map<std::string, std::optional<std::string>, StringHash, std::equal_to<>> texts;
  };
  // More paths than a desktop lists applications only come and go.
  constexpr std::size_t kMostRemembered = 4096;
  thread_local Remembered remembered;
  const char* home = std::getenv("HOME");
  const std::string_view home_now = home != nullptr ? home : "";
  if (remembered.home != home_now || remembered.texts.size() >= kMostRemembered) {
    remembered.home = home_now;
    remembered.texts.clear();
  }
  if (auto found = remembered.texts.find(path); found != remembered.texts.end())
    return found->second;
  return remembered.texts.emplace(std::string(path), uncached()).first->second;
}

}  // namespace kelvo::search_engine
