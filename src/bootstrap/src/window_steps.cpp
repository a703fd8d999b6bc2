// The window steps:
//   8  init_windows           the launcher panel (size for the UI scale and
//                             launch view, theme, parked), the HUD panel.
//                             Not built yet, each added here with its
//                             subsystem: the resize protocol's maximum
//                             height, the web view's zoom, the appearance
//                             observer, the drag hooks, the onboarding window,
//                             the Command-Q monitor.
//   13 init_window_listeners  the launcher hides and parks when it loses focus
//                             (unless focus-locked), follows launch-view
//                             changes, the settings window hides instead of
//                             closing, the default hotkey. Not built yet:
//                             pop-to-root on hiding and its arming, the dock
//                             policy and window tracking.

#include <cmath>
#include <nlohmann/json.hpp>

#include "kelvo/app_state/app_state.h"
#include "kelvo/bootstrap/settings_readers.h"
#include "kelvo/bootstrap/startup.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/global_shortcut_plugin.h"
#include "kelvo/host/main_loop.h"
#include "kelvo/host/window_registry.h"
#include "kelvo/platform/launcher_window_backend.h"
#include "required_state.h"

namespace kelvo::bootstrap {
namespace {

constexpr const char* kLauncherWindow = "main";
constexpr const char* kHudWindow = "hud";
constexpr const char* kSettingsWindow = "settings";

platform::PanelAppearance panel_appearance(ThemePreference theme) {
  switch (theme) {
    case ThemePreference::Light: return platform::PanelAppearance::Light;
    case ThemePreference::Dark: return platform::PanelAppearance::Dark;
    case ThemePreference::System: return platform::PanelAppearance::System;
  }
  return platform::PanelAppearance::System;
}

double launcher_points(StartupHost& host, LaunchView view) {
  return view == LaunchView::Compact ? read_compact_height(host.stores) : kExpandedLauncherHeight;
}

// Without animation; the window keeps its width and top edge.
void set_launcher_height(StartupHost& host, host::Window& window, double height) {
  if (auto set = host.panels.set_height(window.label(), height, false); !set)
    kelvo::log_warn(kBootstrapLogSource, "[launcher] failed to set launcher height: " + set.error().message());
  window.set_size({window.size().width, static_cast<std::uint32_t>(std::lround(height))});
}

// Ordered in but invisible: fully transparent and transparent to the mouse,
// so that the first summon shows it at once.
void park(StartupHost& host, host::Window& window) {
  if (auto parked = host.panels.park(window.label()); !parked)
    kelvo::log_warn(kBootstrapLogSource, "[launcher-park] failed to park the launcher: " + parked.error().message());
  auto panel = window.panel();
  panel.alpha = 0.0;
  panel.ignores_mouse = true;
  window.set_panel(panel);
  window.hide();
}

}  // namespace

StepResult init_windows(StartupHost& host) {
  auto window = host.windows.get(kLauncherWindow);
  if (!window) return kelvo::Unexpected(std::string("Main launcher window not found"));
  auto app_state = required_state<app_state::AppState>(host.state, "AppState");

  const LaunchView view = read_launch_view(host.stores);
  const double scale = read_ui_scale(host.stores);
  app_state->ui_scale = scale;
  const double height = launcher_points(host, view) * scale;
  window->set_size({static_cast<std::uint32_t>(std::lround(window->size().width * scale)),
                    static_cast<std::uint32_t>(std::lround(height))});

  const ThemePreference theme = read_appearance_theme(host.stores);
  auto theme_state = std::make_shared<ThemeState>();
  theme_state->theme = theme;
  host.state.manage(theme_state);

  if (auto panel = host.panels.make_panel(kLauncherWindow); !panel) return kelvo::Unexpected(panel.error().message());
  window->set_panel({.is_panel = true, .non_activating = true, .vibrancy = true});
  window->set_always_on_top(true);
  if (auto themed = host.panels.set_appearance(kLauncherWindow, panel_appearance(theme)); !themed)
    kelvo::log_warn(kBootstrapLogSource, "[launcher] failed to apply the theme: " + themed.error().message());

  if (auto hud = host.windows.get(kHudWindow)) {
    if (auto panel = host.panels.make_panel(kHudWindow); !panel) {
      kelvo::log_warn(kBootstrapLogSource, "[hud] setup_hud_window failed: " + panel.error().message());
    } else {
      hud->set_panel({.is_panel = true, .non_activating = true});
      hud->set_always_on_top(true);
    }
  }

  set_launcher_height(host, *window, height);
  park(host, *window);
  kelvo::log_info(kBootstrapLogSource, "[launcher-park] prewarmed at boot (ordered in, alpha 0, mouse-transparent)");
  return {};
}

StepResult init_window_listeners(StartupHost& host) {
  auto window = host.windows.get(kLauncherWindow);
  if (!window) return kelvo::Unexpected(std::string("Main launcher window not found"));
  if (!window->panel().is_panel)
    return kelvo::Unexpected(std::string("Main launcher panel not found: PanelNotFound(\"main\")"));
  auto app_state = required_state<app_state::AppState>(host.state, "AppState");

  host.keep(host.events.listen("main_panel_did_resign_key", [&host, app_state](const std::string&, const nlohmann::json&) {
    if (app_state->focus_lock) return;
    app_state->launcher_visible = false;
    const bool compact = read_launch_view(host.stores) == LaunchView::Compact;
    const bool keep_expanded = app_state->keep_expanded;
    const double scale = app_state->ui_scale;
    host.main_loop.post([&host, compact, keep_expanded, scale] {
      auto launcher = host.windows.get(kLauncherWindow);
      if (!launcher) return;
      park(host, *launcher);
      if (compact && !keep_expanded) set_launcher_height(host, *launcher, read_compact_height(host.stores) * scale);
    });
  }));

  host.keep(host.events.listen("kelvo:launch-view-changed", [&host, app_state](const std::string&, const nlohmann::json& payload) {
    const bool compact = payload.is_object() && payload.value("launchView", nlohmann::json()) == "compact";
    const double scale = app_state->ui_scale;
    host.main_loop.post([&host, compact, scale] {
      auto launcher = host.windows.get(kLauncherWindow);
      if (!launcher) return;
      const LaunchView view = compact ? LaunchView::Compact : LaunchView::Default;
      set_launcher_height(host, *launcher, launcher_points(host, view) * scale);
    });
  }));

  if (auto settings = host.windows.get(kSettingsWindow)) {
    std::weak_ptr<host::Window> weak = settings;
    host.keep(settings->on_close_requested([weak](host::CloseRequest& request) {
      request.prevent();
      if (auto window = weak.lock()) window->hide();
    }));
  }

  setup_global_shortcut(host);
  return {};
}

void setup_global_shortcut(StartupHost& host) {
  // The user's stored hotkey replaces this later, through the shortcut commands.
  const std::string shortcut = "Alt+Space";
  if (auto registered = host.global_shortcut.register_shortcut(shortcut); !registered)
    kelvo::log_error(kBootstrapLogSource, "Failed to register shortcut: " + registered.error().message());
}

}  // namespace kelvo::bootstrap
