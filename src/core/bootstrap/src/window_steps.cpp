// The window steps:
//   8  init_windows           the launcher panel (resize protocol and its
//                             maximum height, size and zoom for the UI scale
//                             and launch view, theme, panel, key events,
//                             vibrancy, appearance, pinned web view), the HUD
//                             panel, the appearance observer, placement and
//                             drag hooks, WebKit features, the height, the
//                             prewarm, the onboarding window unless it was
//                             completed. Not built yet, added here with its
//                             subsystem: the Command-Q monitor.
//   13 init_window_listeners  pop to root; the launcher hides and parks when it
//                             loses focus (unless focus-locked), follows
//                             launch-view changes, re-arms pop to root when its
//                             setting changes, the settings window hides
//                             instead of closing, the default hotkey. Not
//                             built yet: the dock policy and window tracking.

#include <algorithm>
#include <cmath>

#include "kelvo/app_state/app_state.h"
#include "kelvo/base/json.h"
#include "kelvo/bootstrap/areas.h"
#include "kelvo/bootstrap/startup.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/global_shortcut_plugin.h"
#include "kelvo/host/main_loop.h"
#include "kelvo/host/window_registry.h"
#include "kelvo/launcher/appearance.h"
#include "kelvo/launcher/launcher_panel.h"
#include "kelvo/launcher/launcher_resize.h"
#include "kelvo/launcher/launcher_window.h"
#include "kelvo/launcher/panel_window.h"
#include "kelvo/launcher/pop_to_root.h"
#include "kelvo/launcher/settings_readers.h"
#include "kelvo/launcher/window_ops.h"
#include "kelvo/onboarding/onboarding.h"
#include "kelvo/platform/display_list.h"
#include "kelvo/platform/system_appearance.h"
#include "kelvo/platform/workspace.h"
#include "kelvo/tray/cmdq_monitor.h"
#include "kelvo/tray/tray.h"
#include "required_state.h"

namespace kelvo::bootstrap {
namespace {

using launcher::kLauncherWindow;
constexpr const char* kHudWindow = "hud";
constexpr const char* kSettingsWindow = "settings";

launcher::PanelAppearance panel_appearance(launcher::ThemePreference theme) {
  switch (theme) {
    case launcher::ThemePreference::Light:
      return launcher::PanelAppearance::Light;
    case launcher::ThemePreference::Dark:
      return launcher::PanelAppearance::Dark;
    case launcher::ThemePreference::System:
      return launcher::PanelAppearance::System;
  }
  return launcher::PanelAppearance::System;
}

double launcher_points(StartupHost& host, launcher::LaunchView view) {
  return view == launcher::LaunchView::Compact ? launcher::read_compact_height(host.stores)
                                               : launcher::kExpandedLauncherHeight;
}

// Native frames hang from the primary display's top edge; a window is
// taken to be on the primary display for its scale factor.
void place_windows_in_screen_space(host::WindowRegistry& windows,
                                   const platform::DisplayList& displays) {
  for (const auto& display : displays.displays()) {
    if (!display.primary || !(display.scale_factor > 0)) continue;
    const double top = (display.frame.y + display.frame.height) / display.scale_factor;
    for (const auto& window : windows.windows()) window->set_screen(top, display.scale_factor);
    return;
  }
}

// This program is frontmost while one of its windows has the focus.
void report_window_focus(StartupHost& host, std::shared_ptr<platform::Workspace> workspace) {
  auto follow = [&host, workspace](const std::shared_ptr<host::Window>& window) {
    host.keep(window->on_event([&host, workspace](const host::WindowEvent& event) {
      if (event.kind != host::WindowEventKind::Focused &&
          event.kind != host::WindowEventKind::Blurred)
        return;
      const auto windows = host.windows.windows();
      workspace->set_own_window_focused(std::any_of(windows.begin(), windows.end(),
                                                    [](const auto& w) { return w->is_focused(); }));
    }));
  };
  for (const auto& window : host.windows.windows()) follow(window);
  host.keep(host.windows.on_created(follow));
}

void set_height_now(StartupHost& host, const std::shared_ptr<host::Window>& launcher,
                    double height) {
  if (auto resize = host.state.try_get<launcher::LauncherResize>())
    resize->set_launcher_window_height(launcher, launcher::ResizeTiming::Immediate, height);
}

}  // namespace

StepResult init_windows(StartupHost& host) {
  auto window = host.windows.get(kLauncherWindow);
  if (!window) return kelvo::Unexpected(std::string("Main launcher window not found"));
  auto app_state = required_state<app_state::AppState>(host.state, "AppState");

  const launcher::LaunchView view = launcher::read_launch_view(host.stores);
  const double scale = launcher::read_ui_scale(host.stores);
  app_state->ui_scale = scale;
  auto resize = required_state<launcher::LauncherResize>(host.state, "LauncherResize");
  resize->set_active_max_height(launcher::kLauncherMaxHeight * scale);
  const double height = launcher_points(host, view) * scale;
  window->set_size({static_cast<std::uint32_t>(std::lround(window->size().width * scale)),
                    static_cast<std::uint32_t>(std::lround(height))});
  window->update_native([scale](host::NativeWindowState& state) { state.webview.zoom = scale; });

  const launcher::ThemePreference theme = launcher::read_appearance_theme(host.stores);
  auto theme_state = required_state<launcher::ThemeState>(host.state, "ThemeState");
  {
    std::lock_guard lock(theme_state->mutex);
    theme_state->theme = theme;
  }

  if (auto panel = launcher::setup_spotlight_window(*window); !panel)
    return kelvo::Unexpected(panel.error().message());
  host.keep(launcher::forward_key_events(*window, host.events));
  if (auto workspace = host.state.try_get<platform::Workspace>())
    report_window_focus(host, std::move(workspace));
  launcher::add_vibrancy(*window);
  launcher::apply_panel_appearance(window.get(), panel_appearance(theme));
  resize->pin_launcher_webview(*window);

  if (auto hud = host.windows.get(kHudWindow)) {
    if (auto panel = launcher::setup_hud_window(*hud); !panel)
      kelvo::log_warn(kBootstrapLogSource,
                      "[hud] setup_hud_window failed: " + panel.error().message());
  }

  if (auto source = host.state.try_get<platform::SystemAppearanceSource>()) {
    host.keep(launcher::install_appearance_observer(
        *source,
        [theme_state] {
          std::lock_guard lock(theme_state->mutex);
          return panel_appearance(theme_state->theme);
        },
        [&host] {
          if (auto launcher = host.windows.get(kLauncherWindow))
            launcher::apply_panel_appearance(launcher.get(), launcher::PanelAppearance::System);
        }));
  }

  auto displays = host.state.try_get<platform::DisplayList>();
  if (displays) place_windows_in_screen_space(host.windows, *displays);
  if (auto installed = install_areas(AreaStep::Windows, host.state, host.env); !installed)
    return installed;

  resize->pin_launcher_webview(*window);
  launcher::configure_launcher_webkit_features(window.get());
  resize->set_launcher_window_height(window, launcher::ResizeTiming::Immediate, height);
  launcher::prewarm_launcher_panel(*window);
  if (auto opened = onboarding::open_unless_completed(host.state); !opened)
    kelvo::log_warn(kBootstrapLogSource,
                    "Onboarding window failed to open: " + opened.error().message());
  return {};
}

StepResult init_window_listeners(StartupHost& host) {
  auto window = host.windows.get(kLauncherWindow);
  if (!window) return kelvo::Unexpected(std::string("Main launcher window not found"));
  if (!window->panel().is_panel)
    return kelvo::Unexpected(std::string("Main launcher panel not found: PanelNotFound(\"main\")"));
  auto app_state = required_state<app_state::AppState>(host.state, "AppState");
  auto pop_to_root = required_state<launcher::PopToRoot>(host.state, "PopToRoot");

  host.keep(host.events.listen(
      "main_panel_did_resign_key",
      [&host, app_state, pop_to_root](const std::string&, const kelvo::Json&) {
        if (app_state->focus_lock) return;
        app_state->launcher_visible = false;
        pop_to_root->on_launcher_hidden();
        const bool compact =
            launcher::read_launch_view(host.stores) == launcher::LaunchView::Compact;
        const bool keep_expanded = app_state->keep_expanded;
        const double scale = app_state->ui_scale;
        host.main_loop.post([&host, compact, keep_expanded, scale] {
          auto launcher = host.windows.get(kLauncherWindow);
          if (!launcher) return;
          launcher::park_launcher_panel(*launcher);
          if (compact && !keep_expanded)
            set_height_now(host, launcher, launcher::read_compact_height(host.stores) * scale);
        });
      }));

  host.keep(host.events.listen(
      "kelvo:launch-view-changed",
      [&host, app_state](const std::string&, const kelvo::Json& payload) {
        const bool compact =
            payload.is_object() && payload.value("launchView", kelvo::Json()) == "compact";
        const double scale = app_state->ui_scale;
        host.main_loop.post([&host, compact, scale] {
          auto launcher = host.windows.get(kLauncherWindow);
          if (!launcher) return;
          const launcher::LaunchView view =
              compact ? launcher::LaunchView::Compact : launcher::LaunchView::Default;
          set_height_now(host, launcher, launcher_points(host, view) * scale);
        });
      }));

  // The settings page announces a new delay; it is read anew from the store.
  host.keep(host.events.listen(
      "kelvo:pop-to-root-changed",
      [pop_to_root](const std::string&, const kelvo::Json&) { pop_to_root->arm(); }));

  if (auto settings = host.windows.get(kSettingsWindow)) {
    std::weak_ptr<host::Window> weak = settings;
    host.keep(settings->on_close_requested([weak](host::CloseRequest& request) {
      request.prevent();
      if (auto window = weak.lock()) window->hide();
    }));
    if (auto tray = host.state.try_get<tray::DesktopTray>()) {  // the Dock policy follows it
      host.keep(tray->handle_settings_close(settings));
      host.keep(tray->track_app_window(settings));
      if (auto monitors = host.state.try_get<tray::KeyDownMonitors>())
        host.keep(tray::register_cmdq_monitor(
            *monitors,
            {host.windows, *tray, [&host] { return launcher::read_show_dock_icon(host.stores); },
             [&host](const std::string& id) { tray::hide_sticky_window(host.windows, id); }}));
    }
  }

  setup_global_shortcut(host);
  return {};
}

void setup_global_shortcut(StartupHost& host) {
  // The user's stored hotkey replaces this later, through the shortcut commands.
  const platform::GlobalHotkey alt_space{platform::kModAlt, "Space"};
  if (auto registered = host.global_shortcut.register_hotkey(alt_space); !registered)
    kelvo::log_error(kBootstrapLogSource, "Failed to register shortcut: " + registered.error());
}

}  // namespace kelvo::bootstrap
