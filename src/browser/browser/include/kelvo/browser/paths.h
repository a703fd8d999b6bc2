#pragma once
// Where each browser build keeps its profiles on this system: the Chromium
// family under the user's configuration folder ($XDG_CONFIG_HOME, else
// ~/.config), the Firefox family directly under the home directory, Safari
// in ~/Library/Safari.

#include <filesystem>
#include <span>
#include <string_view>

namespace kelvo::browser {

struct BrowserHome {
  std::filesystem::path home;
  std::filesystem::path config_home;
};

// The variants in scan order.
std::span<const std::string_view> chromium_variants();
std::span<const std::string_view> firefox_variants();

// The folder that holds a Chromium build's profiles ("Default", "Profile 1").
// Only the variants above: another is a programming error (std::logic_error,
// "unknown chromium variant").
std::filesystem::path chromium_user_data_root(const BrowserHome& home, std::string_view variant);
// The folder that holds a Firefox build's profile folders ("unknown firefox variant").
std::filesystem::path firefox_profiles_dir(const BrowserHome& home, std::string_view variant);
std::filesystem::path safari_dir(const BrowserHome& home);

}  // namespace kelvo::browser
