#pragma once
// Named icons by the freedesktop.org Icon Theme specification: the user's
// theme, its Inherits chain (loops cut), hicolor, then the pixmaps folders.
// Only PNG and SVG files are answered. Parsed index.theme files and folder
// listings are kept for the lifetime of the object, so one IconTheme serves
// a whole scan cheaply; make a new one to see changed themes.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::platform {

struct IconThemeRoots {
  // Searched in order for "<theme>/index.theme" and the icon files:
  // ~/.icons, $XDG_DATA_HOME/icons, each $XDG_DATA_DIRS entry + "/icons".
  std::vector<std::filesystem::path> base_dirs;
  // Unthemed fallbacks: /usr/share/pixmaps.
  std::vector<std::filesystem::path> pixmap_dirs;

  static IconThemeRoots from_environment();
};

// GTK's "gtk-icon-theme-name" from $XDG_CONFIG_HOME/gtk-3.0/settings.ini
// (then gtk-4.0); empty when unset.
std::string user_icon_theme_name();

class IconTheme {
 public:
  // `theme`: the user's theme name; empty or unknown means hicolor alone.
  IconTheme(IconThemeRoots roots, std::string theme);
  ~IconTheme();
  IconTheme(const IconTheme&) = delete;
  IconTheme& operator=(const IconTheme&) = delete;

  // The file that best fits `size` pixels (scale 1). `name` may be an
  // absolute path to a PNG or SVG file, answered when it is a regular file.
  // Names holding "/" otherwise, or "..", are never looked up. Thread-safe.
  std::optional<std::filesystem::path> lookup(std::string_view name, int size) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvo::platform
