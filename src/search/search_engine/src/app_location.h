#pragma once
// How an application's folder is shown under its row: the home folder as
// "~", nothing for the standard application folders.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::search_engine {

// $HOME, when set and not empty.
std::optional<std::filesystem::path> home_folder();

// A path inside the home folder as "~" or "~/rest"; others unchanged.
std::string display_path(std::string_view path);
// display_path of the parent; of the path itself without a parent or when
// the parent is not valid UTF-8.
std::string display_parent_dir(std::string_view path);
// The folders application discovery scans by default.
std::vector<std::filesystem::path> get_default_app_scan_paths();
// Under one of them, compared by whole path components.
bool is_default_app_location(std::string_view path);
// What an application's row shows of its folder: nothing under a default
// folder, else display_parent_dir. A row is built per listed application on
// every keystroke, and the path arithmetic cost more than the rest of the
// row: each thread remembers the answers for the home folder of the time.
std::optional<std::string> application_folder_text(std::string_view path);

// Whether `path` equals `base` or lies below it, component by component.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& base);

}  // namespace kelvo::search_engine
