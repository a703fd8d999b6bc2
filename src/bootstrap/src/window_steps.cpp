// The window steps:
//   8  init_windows           the launcher panel (size for the UI scale and
//                             launch view, placement store, theme, parked),
//                             the HUD panel.
//                             Not built yet, each added here with its
//                             subsystem: the resize protocol's maximum
//                             height, the web view's zoom, the appearance
//                             observer, the drag hooks, the onboarding window,
//                             the Command-Q monitor.
//   13 init_window_listeners  pop to root; the launcher hides and parks when it
//                             loses focus (unless focus-locked), follows
//                             launch-view changes, re-arms pop to root when its
//                             setting changes, the settings window hides
//                             instead of closing, the default hotkey. Not
//                             built yet: the dock policy and window tracking.

#include <cmath>
#include <nlohmann/json.hpp>

#include "kelvo/app_state/app_state.h"
#include "kelvo/bootstrap/settings_readers.h"
#include "kelvo/bootstrap/startup.h"
#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/global_shortcut_plugin.h"
#include "kelvo/host/main_loop.h"
#include "kelvo/host/window_registry.h"
#include "kelvo/launcher/launcher_window.h"
#include "kelvo/launcher/panel_window.h"
#include "kelvo/launcher/pop_to_root.h"
#include "kelvo/launcher_placement/display_list.h"
#include "kelvo/launcher_placement/launcher_placement.h"
#include "kelvo/platform/launcher_window_backend.h"
#include "required_state.h"

namespace kelvo::bootstrap {
namespace {

using launcher::kLauncherWindow;
constexpr const char* kHudWindow = "hud";
constexpr const char* kSettingsWindow = "settings";

platform::PanelAppearance panel_appearance(ThemePreference theme) {
  switch (theme) {
    case ThemePreference::Light:
      return platform::PanelAppearance::Light;
    case ThemePreference::Dark:
      return platform::PanelAppearance::Dark;
    case ThemePreference::System:
      return platform::PanelAppearance::System;
  }
  return platform::PanelAppearance::System;
}

double launcher_points(StartupHost& host, LaunchView view) {
  return view == LaunchView::Compact ? read_compact_height(host.stores) : kExpandedLauncherHeight;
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

  // No window system is driven here: one fixed display, and no trackpad to tap.
  launcher_placement::install(host.state, host.env, host.stores, host.windows, kLauncherWindow,
                              launcher_placement::StaticDisplayList::single(), [] {});

  const ThemePreference theme = read_appearance_theme(host.stores);
  auto theme_state = std::make_shared<ThemeState>();
  theme_state->theme = theme;
  host.state.manage(theme_state);

  if (auto panel = host.panels.make_panel(kLauncherWindow); !panel)
    return kelvo::Unexpected(panel.error().message());
  window->set_panel({.is_panel = true, .non_activating = true, .vibrancy = true});
  window->set_always_on_top(true);
  if (auto themed = host.panels.set_appearance(kLauncherWindow, panel_appearance(theme)); !themed)
    kelvo::log_warn(kBootstrapLogSource,
                    "[launcher] failed to apply the theme: " + themed.error().message());

  if (auto hud = host.windows.get(kHudWindow)) {
    if (auto panel = host.panels.make_panel(kHudWindow); !panel) {
      kelvo::log_warn(kBootstrapLogSource,
                      "[hud] setup_hud_window failed: " + panel.error().message());
    } else {
      hud->set_panel({.is_panel = true, .non_activating = true});
      hud->set_always_on_top(true);
    }
  }

  launcher::set_launcher_window_height(host.panels, *window, height);
  launcher::park_launcher_panel(host.panels, *window);
  kelvo::log_info(kBootstrapLogSource,
                  "[launcher-park] prewarmed at boot (ordered in, alpha 0, mouse-transparent)");
  return {};
}

StepResult init_window_listeners(StartupHost& host) {
  auto window = host.windows.get(kLauncherWindow);
  if (!window) return kelvo::Unexpected(std::string("Main launcher window not found"));
  if (!window->panel().is_panel)
    return kelvo::Unexpected(std::string("Main launcher panel not found: PanelNotFound(\"main\")"));
  auto app_state = required_state<app_state::AppState>(host.state, "AppState");
  launcher::install_pop_to_root(host.state, host.env, host.stores,
                                [&state = host.state](const std::string& event) {
                                  event_bridge::bridge_emit(state, event, nullptr);
                                });
  auto pop_to_root = required_state<launcher::PopToRoot>(host.state, "PopToRoot");

  host.keep(host.events.listen(
      "main_panel_did_resign_key",
      [&host, app_state, pop_to_root](const std::string&, const nlohmann::json&) {
        if (app_state->focus_lock) return;
        app_state->launcher_visible = false;
        pop_to_root->on_launcher_hidden();
        const bool compact = read_launch_view(host.stores) == LaunchView::Compact;
        const bool keep_expanded = app_state->keep_expanded;
        const double scale = app_state->ui_scale;
        host.main_loop.post([&host, compact, keep_expanded, scale] {
          auto launcher = host.windows.get(kLauncherWindow);
          if (!launcher) return;
          launcher::park_launcher_panel(host.panels, *launcher);
          if (compact && !keep_expanded)
            launcher::set_launcher_window_height(host.panels, *launcher,
                                                 read_compact_height(host.stores) * scale);
        });
      }));

  host.keep(host.events.listen(
      "kelvo:launch-view-changed",
      [&host, app_state](const std::string&, const nlohmann::json& payload) {
        const bool compact =
            payload.is_object() && payload.value("launchView", nlohmann::json()) == "compact";
        const double scale = app_state->ui_scale;
        host.main_loop.post([&host, compact, scale] {
          auto launcher = host.windows.get(kLauncherWindow);
          if (!launcher) return;
          const LaunchView view = compact ? LaunchView::Compact : LaunchView::Default;
          launcher::set_launcher_window_height(host.panels, *launcher,
                                               launcher_points(host, view) * scale);
        });
      }));

  // The settings page announces a new delay; it is read anew from the store.
  host.keep(host.events.listen(
      "kelvo:pop-to-root-changed",
      [pop_to_root](const std::string&, const nlohmann::json&) { pop_to_root->arm(); }));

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
    kelvo::log_error(kBootstrapLogSource,
                     "Failed to register shortcut: " + registered.error().message());
}

}  // namespace kelvo::bootstrap
