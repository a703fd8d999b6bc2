// The bundle route of icon extraction: the icon file named by Info.plist,
// read as an icon family, the smallest common image first; the desktop's own
// icon for the path when that yields nothing.

#include "kelvo/platform/icon_extraction.h"

#include <sys/stat.h>

#include <array>

#include "icns_reader.h"
#include "kelvo/base/json.h"
#include "kelvo/base/small_file.h"
#include "kelvo/platform/icon_theme.h"
#include "property_list.h"

namespace kelvo::platform {

namespace fs = std::filesystem;

namespace {

constexpr SmallFileLimits kPlistLimits{.regular_only = true, .max_bytes = std::size_t{4} << 20};
constexpr SmallFileLimits kIconFileLimits{.regular_only = true, .max_bytes = std::size_t{64} << 20};
constexpr std::array<std::string_view, 5> kPreferredTypes = {"il32", "icp5", "icp6", "ic07",
                                                             "is32"};

bool metadata_readable(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::string icon_file_name(const fs::path& bundle) {
  std::string name = "AppIcon";
  if (const auto bytes = read_small_file(bundle / "Contents" / "Info.plist", kPlistLimits)) {
    const auto plist = parse_property_list(*bytes);
    if (plist && plist->is_object()) {
      const auto it = plist->find("CFBundleIconFile");
      if (it != plist->end() && it->is_string()) name = it->get<std::string>();
    }
  }
  if (!name.ends_with(".icns")) name += ".icns";
  return name;
}

std::optional<std::string> icon_file(const fs::path& file) {
  auto bytes = read_small_file(file, kIconFileLimits);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// The one icon file to try: the named one; when it does not exist at all,
// the first "*.icns" of the listing (in listing order) that opens as a
// regular file.
std::optional<std::string> icon_file_bytes(const fs::path& bundle) {
  const fs::path resources = bundle / "Contents" / "Resources";
  const fs::path named = resources / icon_file_name(bundle);
  if (open_regular_file_nonblocking(named)) return icon_file(named);
  if (metadata_readable(named)) return std::nullopt;
  std::error_code error;
  for (fs::directory_iterator it(resources, error), end; !error && it != end; it.increment(error)) {
    const fs::path& entry = it->path();
    if (entry.extension() != ".icns" || !open_regular_file_nonblocking(entry)) continue;
    return icon_file(entry);
  }
  return std::nullopt;
}

std::optional<std::string> bundle_icon(const fs::path& bundle) {
  auto bytes = icon_file_bytes(bundle);
  if (!bytes) return std::nullopt;
  const auto family = IconFamily::read(std::move(*bytes));
  if (!family) return std::nullopt;
  for (const auto type : kPreferredTypes)
    if (auto png = family->png_for(type)) return png;
  for (const auto& type : family->offered_image_types())
    if (auto png = family->png_for(type)) return png;
  return std::nullopt;
}

// The theme is made only when the bundle route yields nothing.
template <class ThemeSource>
std::optional<std::string> extract_with(std::string_view path, ThemeSource&& theme) {
  const fs::path bundle(path);
  if (path.find('\0') != std::string_view::npos || !metadata_readable(bundle)) return std::nullopt;
  if (auto png = bundle_icon(bundle)) return png;
  return workspace_icon(path, theme());
}

}  // namespace

std::optional<std::string> extract_icon(std::string_view path, const IconTheme& theme) {
  return extract_with(path, [&theme]() -> const IconTheme& { return theme; });
}

std::optional<std::string> extract_icon(std::string_view path) {
  std::optional<IconTheme> theme;
  return extract_with(path, [&theme]() -> const IconTheme& {
    return theme.emplace(IconThemeRoots::from_environment(), user_icon_theme_name());
  });
}

IconOutcome extract_icon_outcome(std::string_view path) {
  auto png = extract_icon(path);
  if (!png) return {};
  return {IconOutcome::Kind::Extracted, std::move(*png)};
}

}  // namespace kelvo::platform
