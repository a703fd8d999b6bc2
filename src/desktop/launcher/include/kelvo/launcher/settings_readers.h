#pragma once
// Single values of the front end's settings store ("settings.dat", under the
// top-level key "settings"), each with a fixed default. They never write and
// never fail: a store that cannot be opened, a missing key or a value of
// another type gives the default.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::host {
class StorePlugin;
}

namespace kelvo::launcher {

enum class ThemePreference { Light, Dark, System };
std::string_view to_string(ThemePreference theme);

// The theme read at start; the appearance handling updates it later.
struct ThemeState {
  std::mutex mutex;
  ThemePreference theme = ThemePreference::System;
};

enum class LaunchView { Default, Compact };

inline constexpr double kExpandedLauncherHeight = 480.0;

// "appearance" → "uiScale": the nearest of 1.0, 1.1 and 1.2 (ties to the
// smaller); 1.0 for a value that is not a finite number.
double read_ui_scale(host::StorePlugin& stores);
// "appearance" → "launchView": Compact only for exactly "compact".
LaunchView read_launch_view(host::StorePlugin& stores);
// "appearance" → "activeTheme": a non-empty text, else none.
std::optional<std::string> read_active_theme(host::StorePlugin& stores);
// "appearance" → "hideCompactShowMore": 56 when true, else 96.
double read_compact_height(host::StorePlugin& stores);
// "general" → "showDockIcon", default false.
bool read_show_dock_icon(host::StorePlugin& stores);
// "general" → "showTrayIcon", default true.
bool read_show_tray_icon(host::StorePlugin& stores);
// "appearance" → "theme": "light", "dark", else System.
ThemePreference read_appearance_theme(host::StorePlugin& stores);

// The rounding of read_ui_scale, on the number itself.
double nearest_ui_scale(double value);

}  // namespace kelvo::launcher
