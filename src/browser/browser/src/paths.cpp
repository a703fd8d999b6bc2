#include "kelvo/browser/paths.h"

#include <array>
#include <stdexcept>

namespace kelvo::browser {

namespace {

struct Row {
  std::string_view variant;
  std::string_view directory;
};

constexpr std::array kChromiumRows = {
    Row{"chrome", "google-chrome"}, Row{"brave", "BraveSoftware/Brave-Browser"},
    Row{"arc", "Arc/User Data"},    Row{"edge", "microsoft-edge"},
    Row{"vivaldi", "vivaldi"},
};
constexpr std::array kFirefoxRows = {
    Row{"firefox", ".mozilla/firefox"},
    Row{"librewolf", ".librewolf"},
};
constexpr std::array<std::string_view, 5> kChromiumVariants = {"chrome", "brave", "arc", "edge",
                                                               "vivaldi"};
constexpr std::array<std::string_view, 2> kFirefoxVariants = {"firefox", "librewolf"};

template <std::size_t N>
std::string_view directory_of(const std::array<Row, N>& rows, std::string_view variant,
                              const char* unknown) {
  for (const auto& row : rows) {
    if (row.variant == variant) return row.directory;
  }
  throw std::logic_error(unknown);
}

}  // namespace

std::span<const std::string_view> chromium_variants() { return kChromiumVariants; }
std::span<const std::string_view> firefox_variants() { return kFirefoxVariants; }

std::filesystem::path chromium_user_data_root(const BrowserHome& home, std::string_view variant) {
  return home.config_home / directory_of(kChromiumRows, variant, "unknown chromium variant");
}

std::filesystem::path firefox_profiles_dir(const BrowserHome& home, std::string_view variant) {
  return home.home / directory_of(kFirefoxRows, variant, "unknown firefox variant");
}

std::filesystem::path safari_dir(const BrowserHome& home) { return home.home / "Library/Safari"; }

}  // namespace kelvo::browser
