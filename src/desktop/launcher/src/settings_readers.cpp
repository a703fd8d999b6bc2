#include "kelvo/launcher/settings_readers.h"

#include <cmath>
#include <limits>
#include <optional>

#include "kelvo/base/json.h"
#include "kelvo/host/json_store.h"

namespace kelvo::launcher {
namespace {

// The value at settings/<section>/<key>, when the store opens and it is there.
std::optional<kelvo::Json> setting(host::StorePlugin& stores, const char* section,
                                   const char* key) {
  auto store = stores.store(host::kSettingsStoreFile);
  if (!store) return std::nullopt;
  auto settings = (*store)->get(host::kSettingsStoreKey);
  if (!settings || !settings->is_object()) return std::nullopt;
  auto group = settings->find(section);
  if (group == settings->end() || !group->is_object()) return std::nullopt;
  auto value = group->find(key);
  if (value == group->end()) return std::nullopt;
  return *value;
}

std::optional<bool> boolean_setting(host::StorePlugin& stores, const char* section,
                                    const char* key) {
  auto value = setting(stores, section, key);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<std::string> text_setting(host::StorePlugin& stores, const char* section,
                                        const char* key) {
  auto value = setting(stores, section, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace

std::string_view to_string(ThemePreference theme) {
  switch (theme) {
    case ThemePreference::Light:
      return "light";
    case ThemePreference::Dark:
      return "dark";
    case ThemePreference::System:
      return "system";
  }
  return "system";
}

double nearest_ui_scale(double value) {
  if (!std::isfinite(value)) return 1.0;
  double best = 1.0;
  double best_distance = std::abs(value - best);
  for (double candidate : {1.1, 1.2}) {
    const double distance = std::abs(value - candidate);
    // The epsilon keeps a tie (1.05, 1.15 in binary) with the smaller candidate.
    if (distance + std::numeric_limits<double>::epsilon() < best_distance) {
      best = candidate;
      best_distance = distance;
    }
  }
  return best;
}

double read_ui_scale(host::StorePlugin& stores) {
  auto value = setting(stores, "appearance", "uiScale");
  if (!value || !value->is_number()) return 1.0;
  return nearest_ui_scale(value->get<double>());
}

LaunchView read_launch_view(host::StorePlugin& stores) {
  return text_setting(stores, "appearance", "launchView") == "compact" ? LaunchView::Compact
                                                                       : LaunchView::Default;
}

std::optional<std::string> read_active_theme(host::StorePlugin& stores) {
  auto theme = text_setting(stores, "appearance", "activeTheme");
  if (!theme || theme->empty()) return std::nullopt;
  return theme;
}

double read_compact_height(host::StorePlugin& stores) {
  return boolean_setting(stores, "appearance", "hideCompactShowMore").value_or(false) ? 56.0 : 96.0;
}

bool read_show_dock_icon(host::StorePlugin& stores) {
  return boolean_setting(stores, "general", "showDockIcon").value_or(false);
}

bool read_show_tray_icon(host::StorePlugin& stores) {
  return boolean_setting(stores, "general", "showTrayIcon").value_or(true);
}

ThemePreference read_appearance_theme(host::StorePlugin& stores) {
  const auto theme = text_setting(stores, "appearance", "theme");
  if (theme == "light") return ThemePreference::Light;
  if (theme == "dark") return ThemePreference::Dark;
  return ThemePreference::System;
}

}  // namespace kelvo::launcher
