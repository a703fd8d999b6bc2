#include "kelvo/launcher/launcher_panel.h"

#include <cmath>
#include <limits>
#include <sstream>

#include "kelvo/app_state/app_state.h"
#include "kelvo/base/log.h"
#include "kelvo/event_bridge/system_event_hub.h"
#include "kelvo/host/main_loop.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/window_registry.h"
#include "kelvo/launcher/appearance.h"
#include "kelvo/launcher/launcher_window.h"
#include "kelvo/launcher/panel_window.h"
#include "kelvo/launcher/pop_to_root.h"
#include "kelvo/launcher/window_ops.h"
#include "kelvo/launcher_placement/launcher_placement.h"
#include "kelvo/launcher_placement/placement_service.h"
#include "log_source.h"

namespace kelvo::launcher {

double snap_ui_scale(double scale) {
  if (!std::isfinite(scale)) return 1.0;
  constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
  double snapped = 1.0;
  if (std::abs(scale - 1.1) + kEpsilon < std::abs(scale - snapped)) snapped = 1.1;
  if (std::abs(scale - 1.2) + kEpsilon < std::abs(scale - snapped)) snapped = 1.2;
  return snapped;
}

namespace {

// What waits for the launcher to be seen (the inline scripts' deferred runs) follows the hub.
void announce_reveal(const host::ManagedState& registry) {
  if (auto hub = registry.try_get<event_bridge::SystemEventHub>())
    hub->dispatch({.type = event_bridge::SystemEventKind::LauncherRevealed});
}

}  // namespace

LauncherPanel::LauncherPanel(host::MainLoop& loop, host::WindowRegistry& windows,
                             const host::ManagedState& registry, std::function<bool()> compact_view)
    : loop_(loop), windows_(windows), registry_(registry), compact_view_(std::move(compact_view)) {}

kelvo::Expected<void, std::string> LauncherPanel::run_on_main_thread(std::function<void()> task) {
  loop_.post(std::move(task));
  return {};
}

void LauncherPanel::perform(LauncherAction action) {
  if (action == LauncherAction::Show)
    show_spotlight_launcher();
  else
    toggle_launcher();
}

std::shared_ptr<host::Window> LauncherPanel::launcher_window() const {
  return windows_.get(kLauncherWindow);
}

void LauncherPanel::on_main_thread(std::function<void()> work) {
  if (!loop_.is_main_thread()) {
    loop_.post(std::move(work));
    return;
  }
  try {
    work();
  } catch (const std::exception& e) {
    log_warn(kLogSource, std::string("[launcher] window work failed: ") + e.what());
  }
}

kelvo::Expected<void, AppError> LauncherPanel::place() const {
  auto store = registry_.try_get<launcher_placement::PlacementStore>();
  auto service = registry_.try_get<launcher_placement::PlacementService>();
  if (!store || !service) return {};
  return service->apply_placement(store->load());
}

void LauncherPanel::toggle_launcher() {
  auto state = registry_.try_get<app_state::AppState>();
  auto window = launcher_window();
  if (!state || !window) {
    log_warn(kLogSource, "[launcher] no launcher window to toggle");
    return;
  }
  if (!window->is_visible()) {
    show_spotlight_launcher();
    return;
  }
  park_launcher_panel(*window);
  state->launcher_visible = false;
  state->mark_interaction();
  if (auto pop_to_root = registry_.try_get<PopToRoot>()) pop_to_root->on_launcher_hidden();
}

void LauncherPanel::show_spotlight_launcher() {
  auto state = registry_.try_get<app_state::AppState>();
  auto window = launcher_window();
  if (!state || !window) {
    log_warn(kLogSource, "[launcher] no launcher window to show");
    return;
  }
  if (auto pop_to_root = registry_.try_get<PopToRoot>()) pop_to_root->on_native_summon();
  reveal_launcher_panel(*window, [this] { return place(); });
  state->launcher_visible = true;
  state->mark_interaction();
  announce_reveal(registry_);
}

void LauncherPanel::show() {
  auto state = registry_.try_get<app_state::AppState>();
  if (auto pop_to_root = registry_.try_get<PopToRoot>()) pop_to_root->on_launcher_revealed();
  if (state) {
    state->launcher_visible = true;
    state->mark_interaction();
  }
  announce_reveal(registry_);
  on_main_thread([this] {
    if (auto window = launcher_window(); window && window->panel().is_panel)
      reveal_launcher_panel(*window, [this] { return place(); });
  });
}

void LauncherPanel::hide() {
  if (auto state = registry_.try_get<app_state::AppState>()) {
    state->launcher_visible = false;
    state->mark_interaction();
  }
  on_main_thread([this] {
    if (auto window = launcher_window(); window && window->panel().is_panel)
      park_launcher_panel(*window);
  });
  if (auto pop_to_root = registry_.try_get<PopToRoot>()) pop_to_root->on_launcher_hidden();
}

kelvo::Expected<void, AppError> LauncherPanel::show_launcher() {
  if (auto pop_to_root = registry_.try_get<PopToRoot>()) pop_to_root->on_launcher_revealed();
  if (auto state = registry_.try_get<app_state::AppState>()) state->launcher_visible = true;
  auto window = launcher_window();
  if (!window) return kelvo::Unexpected(AppError::not_found("launcher panel window"));
  if (!window->panel().is_panel) return kelvo::Unexpected(AppError::not_found("launcher panel"));
  reveal_launcher_panel(*window, [this] { return place(); });
  return {};
}

void LauncherPanel::set_window_height(ResizeTiming timing, double height) {
  auto window = launcher_window();
  auto resize = registry_.try_get<LauncherResize>();
  if (!window || !resize) return;
  resize->set_launcher_window_height(window, timing, height);
}

void LauncherPanel::set_ui_scale(double scale) {
  const double snapped = snap_ui_scale(scale);
  if (auto state = registry_.try_get<app_state::AppState>()) state->ui_scale = snapped;
  auto resize = registry_.try_get<LauncherResize>();
  if (resize) resize->set_active_max_height(kLauncherMaxHeight * snapped);
  auto window = launcher_window();
  if (!window) {
    log_warn(kLogSource, "[launcher] cannot apply UI scale: launcher window not found");
    return;
  }
  const double base = compact_view_() ? kCompactLauncherHeight : kLauncherMaxHeight;
  auto widened = set_window_width(window.get(), kLauncherWidth * snapped);
  if (widened) {
    if (resize) resize->pin_launcher_webview(*window);
    set_window_height(ResizeTiming::Immediate, base * snapped);
  } else {
    log_warn(kLogSource,
             "[launcher] failed to resize width for UI scale: " + widened.error().message());
  }
  window->update_native(
      [snapped](host::NativeWindowState& native) { native.webview.zoom = snapped; });
  if (!widened) return;
  if (auto placed = place(); !placed)
    log_warn(kLogSource,
             "[launcher] failed to reposition after UI scale change: " + placed.error().message());
}

kelvo::Expected<void, AppError> LauncherPanel::set_launcher_height(double height,
                                                                   ResizeTiming timing) {
  std::ostringstream text;
  text << height;
  if (!std::isfinite(height))
    return kelvo::Unexpected(
        AppError::validation("launcher height must be finite, got " + text.str()));
  if (height < 50 || height > 2000)
    return kelvo::Unexpected(
        AppError::validation("launcher height must be between 50 and 2000, got " + text.str()));
  auto state = registry_.try_get<app_state::AppState>();
  const double scaled = height * (state ? state->ui_scale.load() : 1.0);
  if (!launcher_window()) return kelvo::Unexpected(AppError::not_found("launcher window"));
  set_window_height(timing, scaled);
  return {};
}

void LauncherPanel::cancel_launcher_resize() {
  auto resize = registry_.try_get<LauncherResize>();
  if (resize) resize->cancel(launcher_window());
}

void LauncherPanel::confirm_launcher_paint() {
  if (auto resize = registry_.try_get<LauncherResize>())
    resize->confirm_launcher_paint(loop_.is_main_thread());
}

void LauncherPanel::apply_appearance_later(PanelAppearance preference) {
  loop_.post([this, preference] {
    if (auto window = launcher_window()) apply_panel_appearance(window.get(), preference);
  });
}

kelvo::Expected<void, AppError> LauncherPanel::prepare_show() {
  if (auto pop_to_root = registry_.try_get<PopToRoot>()) pop_to_root->on_launcher_revealed();
  auto window = launcher_window();
  if (!window || !window->panel().is_panel)
    return kelvo::Unexpected(AppError::not_found("launcher panel"));
  // On screen and key, but transparent while the page lays out and paints.
  set_window_alpha(window.get(), 0.0);
  set_ignores_mouse_events(window.get(), false);
  window->show();
  window->update_native(
      [](host::NativeWindowState& native) { native.first_responder_is_webview = false; });
  window->set_focus(true);
  return {};
}

kelvo::Expected<void, AppError> LauncherPanel::commit_show() {
  auto window = launcher_window();
  if (!window) return kelvo::Unexpected(AppError::not_found("launcher window"));
  if (auto placed = place(); !placed) return kelvo::Unexpected(std::move(placed).error());
  set_window_alpha(window.get(), 1.0);
  reseat_first_responder(window.get());
  if (auto state = registry_.try_get<app_state::AppState>()) {
    state->launcher_visible = true;
    state->mark_interaction();
  }
  announce_reveal(registry_);
  return {};
}

}  // namespace kelvo::launcher
