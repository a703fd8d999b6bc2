#include "discovery.h"

#include <sys/stat.h>

#include <functional>
#include <string>

#include "kelvo/base/utf8.h"

namespace kelvo::browser {

namespace {

using browser_types::BrowserFamily;

bool path_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// The UTF-8 names of the directories (links followed) in `root`, in listing
// order, that `keep` accepts.
void list_profiles(
    const std::filesystem::path& root,
    const std::function<bool(const std::filesystem::path&, const std::string&)>& keep,
    const std::function<void(std::string)>& add) {
  if (!path_exists(root)) return;
  std::error_code error;
  std::filesystem::directory_iterator entries(root, error);
  if (error) return;
  for (const std::filesystem::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) return;
    const auto& path = entries->path();
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    std::string name = path.filename().native();
    if (name.empty() || !utf8::is_valid(name) || !keep(path, name)) continue;
    add(std::move(name));
  }
}

bool is_chromium_profile(const std::filesystem::path&, const std::string& name) {
  return name == "Default" || name.starts_with("Profile ");
}

// Linux keeps Firefox's profiles beside its own folders ("Crash Reports",
// "Pending Pings"): a profile is the folder that holds the places database.
bool is_firefox_profile(const std::filesystem::path& path, const std::string&) {
  return path_exists(path / "places.sqlite");
}

}  // namespace

std::vector<BrowserId> BrowserScanner::scan() const {
  std::vector<BrowserId> found;
  const auto scan_rows = [&](BrowserFamily family, std::span<const std::string_view> variants,
                             auto root_of, auto keep) {
    for (const auto variant : variants) {
      list_profiles(root_of(home_, variant), keep, [&](std::string profile) {
        found.push_back(BrowserId{family, std::string(variant), std::move(profile)});
      });
    }
  };
  scan_rows(BrowserFamily::Chromium, chromium_variants(), chromium_user_data_root,
            is_chromium_profile);
  scan_rows(BrowserFamily::Firefox, firefox_variants(), firefox_profiles_dir, is_firefox_profile);
  if (path_exists(safari_dir(home_)))
    found.push_back(BrowserId{BrowserFamily::Safari, "safari", "Default"});
  return found;
}

}  // namespace kelvo::browser
